#include "log_judgement.h"

#include "console_form.h"

namespace {

const char kLineEnd[] = "\r\n";
const char kLineFeed = '\n';
const size_t kBeforeBytes = 128;
// Far enough either side of the records to find a block an edit moved by a few lines.
const int64_t kReach = 4096;
// "SN," and one byte: less of a record is no sign of it.
const size_t kLeastOfARecord = 4;

// What stands at a record's place now.
enum class Place {
    kAsWritten,
    kLineEndGone,  // the record whole, its line end not: the log ends there
    kOther,        // as many bytes as it had, other ones
    kBeginning,    // the log ends inside it, and what is there is its beginning
    kShortOther,   // the log ends inside it, with other bytes there
    kAbsent,       // the log ends before it
};

int64_t end_of(const OwnRecord& own) { return own.at + static_cast<int64_t>(own.bytes.size()); }

std::string line_of(const OwnRecord& own) { return own.record + kLineEnd; }

// Where the record's own line (without a line end added before it) begins.
int64_t line_at(const OwnRecord& own) {
    return end_of(own) - static_cast<int64_t>(line_of(own).size());
}

// Written where a line began (the byte before it a line feed, or a line end of its own first):
// another writer's line cut short over that byte glues the record onto it, and a reader of
// the file no longer sees it, though its own bytes are all there.
bool glued_on(const OwnRecord& own, const std::string& there, size_t at) {
    bool ownLineEndFirst = own.bytes.size() > line_of(own).size();
    return !ownLineEndFirst && at > 0 && at <= there.size() && there[at - 1] != kLineFeed;
}

Place place_of(const OwnRecord& own, const std::string& there, int64_t from) {
    size_t at = static_cast<size_t>(own.at - from);
    size_t size = own.bytes.size();
    if (there.size() >= at + size) {
        return there.compare(at, size, own.bytes) == 0 && !glued_on(own, there, at)
                   ? Place::kAsWritten
                   : Place::kOther;
    }
    size_t have = there.size() > at ? there.size() - at : 0;
    if (have == 0) {
        return Place::kAbsent;
    }
    if (there.compare(at, have, own.bytes, 0, have) != 0) {
        return Place::kShortOther;
    }
    return have + 2 == size ? Place::kLineEndGone : Place::kBeginning;
}

bool at_place(Place place) { return place == Place::kAsWritten || place == Place::kLineEndGone; }

// A client with an out-of-date view appends from where it thought the log ended, the start
// of a line: what came before that is as it was, a whole line of it at least, from a line's
// start to its line end. A line end alone is no sign: any rewrite that keeps the lines'
// lengths (`sort -o` of records of one length) keeps the line ends where they were.
// `atLineStart`: `before` begins at the log's start.
bool kept_a_line_before(const std::string& before, const std::string& there, bool atLineStart) {
    size_t same = 0;
    while (same < before.size() && same < there.size() && before[same] == there[same]) {
        ++same;
    }
    if (same == before.size()) {
        return true;
    }
    size_t start = 0;
    if (!atLineStart) {
        size_t feed = before.find(kLineFeed);
        if (feed == std::string::npos) {
            return false;
        }
        start = feed + 1;
    }
    return before.find(kLineFeed, start) < same;
}

// The bytes of `w` at `offset`, if it holds all of `bytes` there.
bool holds(const Surroundings& w, int64_t offset, const std::string& bytes) {
    if (offset < w.from || offset + static_cast<int64_t>(bytes.size()) >
                               w.from + static_cast<int64_t>(w.bytes.size())) {
        return false;
    }
    return w.bytes.compare(static_cast<size_t>(offset - w.from), bytes.size(), bytes) == 0;
}

// A neighbour of a record: bytes that stood beside it as written, and where.
struct Neighbour {
    int64_t at;
    std::string bytes;
    bool left;  // it has left its place
};

// The last line of what was before the oldest record (a part of one where `before` holds no
// other line end).
Neighbour line_before(const std::string& before, const std::string& there, int64_t from) {
    if (before.empty()) {
        return Neighbour{0, std::string(), false};
    }
    size_t start = 0;
    if (before.size() >= 2) {
        size_t feed = before.rfind(kLineFeed, before.size() - 2);
        start = feed == std::string::npos ? 0 : feed + 1;
    }
    std::string bytes = before.substr(start);
    bool left = there.size() < start + bytes.size() ||
                there.compare(start, bytes.size(), bytes) != 0;
    return Neighbour{from + static_cast<int64_t>(start), bytes, left};
}

// What the read-back has to find the records with: them, where each stands, the line
// before them, and how far the log is as it was from the first byte of `before` on.
struct Evidence {
    const std::deque<OwnRecord>& records;
    const std::vector<Place>& places;
    const Neighbour& before;
    int64_t keptTo;  // [from, keptTo) holds what stood there as written
    const std::vector<Surroundings>& around;
};

// The bytes before the records are as they were up to here.
int64_t kept_to(const std::string& before, const std::string& there, int64_t from) {
    size_t same = 0;
    while (same < before.size() && same < there.size() && before[same] == there[same]) {
        ++same;
    }
    return from + static_cast<int64_t>(same);
}

// One of the lines beside the records, as written: -1 the line before them, else a record.
struct Member {
    bool exists;
    int64_t at;
    const std::string* bytes;
    std::string line;  // without a line end added before it
    bool left;
};

Member member(const Evidence& e, long j) {
    if (j < 0) {
        const Neighbour& n = e.before;
        return Member{!n.bytes.empty(), n.at, &n.bytes, n.bytes, n.left};
    }
    if (static_cast<size_t>(j) >= e.records.size()) {
        return Member{false, 0, nullptr, std::string(), false};
    }
    size_t i = static_cast<size_t>(j);
    const OwnRecord& own = e.records[i];
    return Member{true, own.at, &own.bytes, line_of(own), !at_place(e.places[i])};
}

// Whether `m` stands `by` from where it was written, in `w`, at a place that does not hold
// what stood there as written: the kept bytes before the records are their own lines.
bool moved_by(const Evidence& e, const Member& m, int64_t by, const Surroundings& w) {
    int64_t at = m.at + by;
    return m.exists && m.left && at + static_cast<int64_t>(m.bytes->size()) > e.keptTo &&
           holds(w, at, *m.bytes);
}

// Whether members j and j + 1 stood side by side as written.
bool side_by_side(const Evidence& e, long j) {
    Member a = member(e, j);
    Member b = member(e, j + 1);
    return a.exists && b.exists && a.at + static_cast<int64_t>(a.bytes->size()) == b.at;
}

// Record i found `by` from its place is moved when the lines beside it, as written, stand
// moved by as much, one after another, up to one whose bytes are not its own: identical
// lines match themselves shifted by a line or a few, so a run of them is no evidence, and a
// line kept where it stood counts for itself, never for a record moved onto it.
bool moved_with_neighbours(const Evidence& e, size_t i, int64_t by, const Surroundings& w) {
    const std::string own = line_of(e.records[i]);
    for (int step : {-1, 1}) {
        for (long j = static_cast<long>(i); side_by_side(e, step < 0 ? j - 1 : j); j += step) {
            Member next = member(e, j + step);
            if (!moved_by(e, next, by, w)) {
                break;
            }
            if (next.line != own) {
                return true;
            }
        }
    }
    return false;
}

struct Search {
    bool moved;      // found with a neighbour moved by as much
    bool alone;      // found whole elsewhere, no neighbour with it
    bool endsTheLog; // such a copy is the log's last line
    bool feedOnly;   // its text stands as a line ended by a line feed alone (line ends
                     // converted by an editor): a reader of the file may count it too
};

// The record's line at the start of a line elsewhere in the surroundings, not at the place
// of another of these records that is where it was written.
Search search(size_t i, const Evidence& e) {
    const std::deque<OwnRecord>& records = e.records;
    const OwnRecord& own = records[i];
    std::string line = line_of(own);
    int64_t place = line_at(own);
    Search found{false, false, false, false};
    const std::string feedLine = own.record + kLineFeed;
    for (const Surroundings& w : e.around) {
        for (size_t q = w.bytes.find(feedLine); q != std::string::npos && !found.feedOnly;
             q = w.bytes.find(feedLine, q + 1)) {
            found.feedOnly = (w.from == 0 && q == 0) || (q > 0 && w.bytes[q - 1] == kLineFeed);
        }
        for (size_t q = w.bytes.find(line); q != std::string::npos; q = w.bytes.find(line, q + 1)) {
            int64_t at = w.from + static_cast<int64_t>(q);
            bool lineStart = at == 0 || (q > 0 && w.bytes[q - 1] == kLineFeed);
            bool ownPlace = at == place;
            for (size_t j = 0; j < records.size() && !ownPlace; ++j) {
                ownPlace = j != i && at_place(e.places[j]) && at == line_at(records[j]);
            }
            if (!lineStart || ownPlace) {
                continue;
            }
            bool keptLine = at + static_cast<int64_t>(line.size()) <= e.keptTo;
            found.moved = found.moved || (!keptLine && moved_with_neighbours(e, i, at - place, w));
            found.alone = true;
            found.endsTheLog =
                found.endsTheLog || (w.reachesEnd && q + line.size() == w.bytes.size());
        }
    }
    return found;
}

// Whether the line before the records stands in the log: at its place, or moved to the
// start of another line. Moved, a line identical to the oldest record's is no evidence: one
// serial presented again and again leaves copies of it wherever a stale copy was taken.
bool line_before_stands(const Neighbour& before, const std::vector<Surroundings>& around,
                        const std::string& oldestLine) {
    if (before.bytes.empty()) {
        return false;
    }
    if (!before.left) {
        return true;
    }
    if (before.bytes == oldestLine) {
        return false;
    }
    for (const Surroundings& w : around) {
        for (size_t q = w.bytes.find(before.bytes); q != std::string::npos;
             q = w.bytes.find(before.bytes, q + 1)) {
            if (q > 0 && w.bytes[q - 1] == kLineFeed) {
                return true;
            }
        }
    }
    return false;
}

// Whether something of what stood before the records stands in the log: the line just
// before them (line_before_stands), or a whole line of the bytes before them at its place
// (`lineKept`: a copy taken before that line was written).
bool stands_before(const Evidence& e, bool lineKept) {
    // Judged only with records written.
    return !e.before.bytes.empty() &&
           (lineKept || line_before_stands(e.before, e.around, line_of(e.records.front())));
}

// Whether a file that replaced the log at its path is a copy of it (sed -i, an editor that
// saves a new file and renames it): it holds one of the records where it was written, or
// moved with a neighbour, or something of what stood before them.
bool a_copy(const Evidence& e, bool lineKept) {
    for (size_t i = 0; i < e.records.size(); ++i) {
        if (at_place(e.places[i]) || search(i, e).moved) {
            return true;
        }
    }
    return stands_before(e, lineKept);
}

// A line over a record's place that holds a part of it and is no record of its own: the
// record's beginning cut short or glued to another's, or its end after another's line. Read
// in `w`, which holds the record's place and what follows it.
std::vector<std::string> fragments(const OwnRecord& own, const Surroundings& w) {
    std::vector<std::string> left;
    const std::string& bytes = w.bytes;
    int64_t lead = static_cast<int64_t>(own.bytes.size() - line_of(own).size());
    if (own.at + lead < w.from || end_of(own) > w.from + static_cast<int64_t>(bytes.size())) {
        return left;
    }
    size_t place = static_cast<size_t>(own.at - w.from);
    size_t begin = place + static_cast<size_t>(lead);
    size_t end = place + own.bytes.size();
    size_t start = begin == 0 ? std::string::npos : bytes.rfind(kLineFeed, begin - 1);
    start = start == std::string::npos ? 0 : start + 1;
    while (start < end) {
        size_t feed = bytes.find(kLineFeed, start);
        size_t stop = feed == std::string::npos ? bytes.size() : feed + 1;
        std::string text = bytes.substr(start, stop - start);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const std::string& record = own.record;
        if (start == begin) {
            size_t same = 0;
            while (same < text.size() && same < record.size() && text[same] == record[same]) {
                ++same;
            }
            // Ended by a line end with the rest of this record as written after it, the line
            // is a whole write over its start: as likely another's record of a shorter
            // serial as a part of this one, so it is not called one. A line end that a later
            // write put before its own line, in the middle of this record, has that write's
            // bytes after it instead.
            bool ownRestAfter = feed != std::string::npos && stop - start >= 2 &&
                                bytes[stop - 2] == '\r' && stop < end &&
                                bytes.compare(stop, end - stop, own.bytes, stop - place,
                                              end - stop) == 0;
            bool cutShort = same == text.size() && same < record.size() &&
                            same >= kLeastOfARecord && !ownRestAfter;
            bool glued = same >= kLeastOfARecord && text.size() > same &&
                         (same == record.size() || text.compare(same, 3, "SN,") == 0);
            if (cutShort || glued) {
                left.push_back(text);
            }
        } else if (start < begin && stop == end &&
                   bytes.compare(begin, end - begin, line_of(own)) == 0) {
            // The whole record, glued onto what another writer's cut-short line left.
            left.push_back(text);
        } else if (start > begin && !text.empty() && stop <= end &&
                   bytes.compare(start, stop - start, own.bytes, start - place, stop - start) ==
                       0) {
            left.push_back(text);
        }
        start = stop;
    }
    return left;
}

// What a cut left of a record whose beginning ends the log: a line that is no record, which
// a reader of the file would take for one once the next write ends it.
std::string end_piece(const OwnRecord& own, const std::string& there, int64_t from) {
    size_t begin = static_cast<size_t>(line_at(own) - from);
    return there.size() > begin ? there.substr(begin) : std::string();
}

std::string named(const std::vector<std::string>& records) {
    std::string names;
    for (const std::string& record : records) {
        names += (names.empty() ? "" : ", ") + console_form(record);
    }
    return names;
}

}  // namespace

size_t judgement_before_bytes() { return kBeforeBytes; }

Stretch near_stretch(int64_t from, int64_t to) {
    int64_t begin = from > kReach ? from - kReach : 0;
    return Stretch{begin, static_cast<size_t>(to + kReach - begin)};
}

Stretch tail_stretch(int64_t from, int64_t to, int64_t nearEnd, int64_t size) {
    if (size <= nearEnd) {
        return Stretch{size, 0};
    }
    int64_t begin = size - (to - from) - kReach;
    begin = begin < nearEnd ? nearEnd : begin;
    return Stretch{begin, static_cast<size_t>(size - begin)};
}

bool written_again(RecordFate fate) {
    return fate == RecordFate::kWrittenOver || fate == RecordFate::kEndLost ||
           fate == RecordFate::kGone;
}

// The rules, in order, for each record not where it was written:
// - found whole at the start of another line, moved by as much as a neighbour of its that
//   has left its place too (the line before it as it was, the record before or after it),
//   or by a run of them up to one whose bytes are not its own: moved, by an edit saved in
//   place; it lives on. A line that stands where it stood before the records counts for
//   itself, never as a record moved there, and a run of identical lines (one serial
//   presented again and again) is no evidence by itself;
// - the log before the records as it was up to a line's start, as long as it was, and other
//   bytes at the record's place: written over, by a client that appended at a stale size;
//   a copy of it elsewhere is no sign that it lives on (the same serial presented twice, or
//   by another bench);
// - the log ends inside it, with its beginning there, all before as it was: the end of a
//   write is gone (on a file server: the server lost it), and every later record with it;
//   only its line end gone is no record lost: the next record's line end gives it back;
// - anything else (the log cut or emptied before it, rotated by copying, changed where it
//   stood): gone;
// - gone, or written over, while a copy of it stands whole alone elsewhere in a log that
//   changed, or as the log's last line, or anywhere in a log on the computer's own disk (no
//   stale client there): moved there by an edit, or another record of the same serial; no
//   reader of the file can tell: unsure;
// - gone, settled (read back intact ten seconds or more after it was written), and nothing
//   of what stood before it left in the log (the line before the oldest, an earlier record
//   of these, at its place or moved): the log was emptied or cut back before it, by a
//   rotation that copied it first (which holds it: it stood there long enough) or by a stale
//   copy saved over it (which does not); no reader of the file can tell: unsure. Where
//   something before it stands, an older copy was saved over it: gone;
// - written again while such a copy stands elsewhere, or its text as a line ended by a line
//   feed alone (line ends converted): the log may hold it twice, and the words say so.
// What is written again is said with its serials, in words that fit where the log is; "nothing
// is written again" only where every record not at its place was found moved. Of a log that
// has left its path only a record written over counts: its server may read it short or
// changed only because it no longer has it. Of the file that replaced it at the path, only a
// copy of it is judged: one that holds nothing of the records and nothing of what stood
// before them is a new log (a rotation), and nothing is said; where nothing stood before
// them, a copy taken while the log was empty looks the same: unsure.
Verdict judge_read_back(const WrittenHistory& history, const ReadNow& now) {
    const std::deque<OwnRecord>& records = *history.records;
    const std::string& before = *history.before;
    const std::string& there = *now.there;
    size_t count = records.size();
    Verdict verdict{false, true, {}, {}, history.writtenOverSoFar, false, false, false};
    if (count == 0) {
        return verdict;
    }
    int64_t from = records.front().at - static_cast<int64_t>(before.size());
    // At every record, and nearly always all as written: nothing is kept of this.
    bool allAtPlace = true;
    for (size_t i = 0; i < count && allAtPlace; ++i) {
        allAtPlace = at_place(place_of(records[i], there, from));
    }
    if (allAtPlace) {
        return verdict;
    }
    verdict.allKept = false;
    verdict.fates.assign(count, RecordFate::kKept);
    std::vector<Place> places;
    places.reserve(count);
    for (const OwnRecord& own : records) {
        places.push_back(place_of(own, there, from));
    }
    if (now.around == nullptr) {
        verdict.wantsSurroundings = true;
        return verdict;
    }

    bool lineKept = kept_a_line_before(before, there, from == 0);
    size_t firstShort = count;
    for (size_t i = 0; i < count && firstShort == count; ++i) {
        if (places[i] != Place::kAsWritten && places[i] != Place::kOther) {
            firstShort = i;
        }
    }
    bool allBeforeShortAtPlace = true;
    for (size_t i = 0; i < firstShort; ++i) {
        allBeforeShortAtPlace = allBeforeShortAtPlace && places[i] == Place::kAsWritten;
    }
    bool endLost = firstShort < count && lineKept && allBeforeShortAtPlace &&
                   (places[firstShort] == Place::kBeginning ||
                    places[firstShort] == Place::kLineEndGone);
    bool staleShape = lineKept && firstShort == count;

    Neighbour lineBefore = line_before(before, there, from);
    Evidence evidence{records, places, lineBefore, kept_to(before, there, from), *now.around};
    if (history.replaced && !a_copy(evidence, lineKept)) {
        verdict.changed = true;
        if (!before.empty() || history.leftStillNamed) {
            // Another file, or a new one: nothing of it is this program's to judge. Where
            // nothing stood before the records, the file that left still having a name tells
            // a rotation (logrotate's create) from an editor's copy of the empty log renamed
            // onto it, which leaves the old file nameless.
            verdict.fates.assign(count, RecordFate::kKept);
            return verdict;
        }
        // Nothing stood before the records: a copy taken while the log was empty holds
        // nothing of this program's either, and a new log no more.
        verdict.fates.assign(count, RecordFate::kUnsure);
        std::vector<std::string> all;
        for (const OwnRecord& own : records) {
            all.push_back(own.record);
        }
        verdict.words.push_back(Said{Message::kReplacedUnsure,
                                     message(Message::kReplacedUnsure,
                                             {history.path, std::to_string(count), named(all)}),
                                     true});
        return verdict;
    }
    std::vector<std::string> over;
    std::vector<std::string> lost;
    std::vector<std::string> gone;
    std::vector<std::string> unsure;
    std::vector<std::string> emptied;
    std::vector<std::string> twice;
    std::vector<std::pair<std::string, std::string>> pieces;
    bool moved = false;
    bool oldestGone = false;
    // Something of what stood before the record is still in the log.
    bool standsBefore = stands_before(evidence, lineKept);
    for (size_t i = 0; i < count; ++i) {
        RecordFate& fate = verdict.fates[i];
        if (i > 0) {
            standsBefore = standsBefore || at_place(places[i - 1]) ||
                           verdict.fates[i - 1] == RecordFate::kMoved;
        }
        if (places[i] == Place::kAsWritten ||
            (places[i] == Place::kLineEndGone && i + 1 == count)) {
            continue;
        }
        if (endLost && i >= firstShort) {
            fate = places[i] == Place::kLineEndGone ? RecordFate::kKept : RecordFate::kEndLost;
        } else if (staleShape && places[i] == Place::kOther) {
            fate = RecordFate::kWrittenOver;
        } else {
            fate = RecordFate::kGone;
        }
        if (fate == RecordFate::kKept) {
            continue;
        }
        Search found = search(i, evidence);
        if (found.moved) {
            fate = RecordFate::kMoved;
        } else if (found.alone && (fate == RecordFate::kGone || found.endsTheLog ||
                                   (fate == RecordFate::kWrittenOver && !history.remote))) {
            // On the computer's own disk no stale client appends: other bytes at its place
            // and a copy elsewhere is as likely an edit that moved it.
            fate = RecordFate::kUnsure;
        }
        bool cutBefore = fate == RecordFate::kGone && records[i].settled && !standsBefore;
        if (cutBefore) {
            fate = RecordFate::kUnsure;
        }
        if (history.leaving && fate != RecordFate::kWrittenOver) {
            fate = RecordFate::kKept;
            continue;
        }
        // Where the line before it stands, what was before that stands too.
        // An oldest record only perhaps gone may have taken the earlier ones with it too.
        oldestGone = oldestGone || (i == 0 && !standsBefore &&
                                    (fate == RecordFate::kGone || fate == RecordFate::kUnsure));
        const std::string& record = records[i].record;
        switch (fate) {
        case RecordFate::kMoved:
            moved = true;
            break;
        case RecordFate::kWrittenOver:
            over.push_back(record);
            break;
        case RecordFate::kEndLost:
            lost.push_back(record);
            break;
        case RecordFate::kGone:
            gone.push_back(record);
            break;
        case RecordFate::kUnsure:
            (cutBefore ? emptied : unsure).push_back(record);
            break;
        case RecordFate::kKept:
            break;
        }
        if (written_again(fate) && (found.alone || found.feedOnly)) {
            twice.push_back(record);
        }
        if (fate == RecordFate::kEndLost && places[i] == Place::kBeginning) {
            std::string piece = end_piece(records[i], there, from);
            if (!piece.empty()) {
                pieces.emplace_back(record, piece);
            }
        }
        if ((fate == RecordFate::kWrittenOver || fate == RecordFate::kGone) &&
            !now.around->empty()) {
            for (const std::string& piece : fragments(records[i], now.around->front())) {
                pieces.emplace_back(record, piece);
            }
        }
    }

    std::vector<Said>& words = verdict.words;
    const std::string path = history.path;
    // Lines that name records carry their bytes, which go out as the SN: lines do.
    auto say = [&words](Message which, std::initializer_list<std::string> fields) {
        words.push_back(Said{which, message(which, fields), true});
    };
    for (const std::string& record : over) {
        if (!history.remote) {
            say(Message::kWrittenOverHere, {path, console_form(record)});
        } else if (++verdict.writtenOver == 1) {
            say(Message::kWrittenOver, {path, console_form(record)});
        } else {
            say(Message::kWrittenOverAgain,
                {path, std::to_string(verdict.writtenOver), console_form(record)});
        }
    }
    if (!lost.empty()) {
        say(history.remote ? Message::kEndLost : Message::kEndCut,
            {path, std::to_string(lost.size()), named(lost)});
        verdict.endLost = true;
    }
    if (!gone.empty()) {
        say(history.remote ? Message::kRecordsGoneOnServer : Message::kRecordsGone,
            {path, std::to_string(gone.size()), named(gone)});
    }
    if (!twice.empty()) {
        say(Message::kMayBeTwice, {path, std::to_string(twice.size()), named(twice)});
    }
    if (!unsure.empty()) {
        say(Message::kRecordsUnsure, {path, std::to_string(unsure.size()), named(unsure)});
    }
    if (!emptied.empty()) {
        say(Message::kRecordsUnsureCutBefore,
            {path, std::to_string(emptied.size()), named(emptied)});
    }
    if (oldestGone && history.letGoBefore > 0) {
        // What went with them is not known: the read-back no longer had those.
        words.push_back(Said{Message::kEarlierNotLookedAt,
                             message(Message::kEarlierNotLookedAt,
                                     {path, std::to_string(history.letGoBefore)}),
                             false});
    }
    for (const auto& piece : pieces) {
        say(Message::kFragmentLeft, {path, console_form(piece.first), console_form(piece.second)});
    }
    if (moved && words.empty()) {
        words.push_back(
            Said{Message::kLogChangedInPlace, message(Message::kLogChangedInPlace, {path}), false});
    }
    verdict.changed = moved || !gone.empty() || !unsure.empty() || !emptied.empty();
    verdict.oldestGone = oldestGone;
    return verdict;
}
