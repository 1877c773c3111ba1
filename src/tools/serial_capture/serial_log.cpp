#include "serial_log.h"

#include "platform.h"
#include "report.h"

namespace {

const char kLineEnd[] = "\r\n";
const int kLineFeed = '\n';
// A client with an out-of-date view of the log may land a write over a record seconds after
// it was written (a FUSE or SMB client that held the write: 6 s was seen); one read back
// intact ten seconds after it was written is past that, settled. Until then it is read back
// between records by the watch (log_watch.h) too.
const uint64_t kRecentUs = 10000000;
// At most this much of the log is read back at a record: past it the oldest records are let
// go, so that the read-back stays a few pages. Settled records are read back at each record
// up to it still: an editor's copy or a rotation may take them long after.
const int64_t kReadBackBytes = 4096;
// How much of the log the records let go span, to be looked at again only when the recent
// ones are found gone with nothing before them standing: an editor left open four hours at a
// token every ten seconds (1,500 records of 21 bytes), in a few hundred kB of memory.
const int64_t kEarlierBytes = 32768;

const LogFailure kNoFailure = {std::wstring(), 0, std::string()};

// A folder now on the file system that lay around the log's own: its disk or share is no
// longer mounted there, and a log created now would be hidden under it once it is again.
bool home_unmounted(SerialLog* log, LogFailure* failure) {
    LogHome* home = &log->home;
    uint64_t now = 0;
    if (!home->known || !log->files->folderVolume(log->path, &now) || now == home->on) {
        return false;
    }
    if (now == home->around) {
        *failure = LogFailure{L"fopen failed", platform_unmounted_error(),
                              message(Message::kUnmountedWords)};
        return true;
    }
    if (!home->toldElsewhere) {
        tell(Message::kLogElsewhere, {log->path});
        home->toldElsewhere = true;
    }
    return false;
}

// Opens the log from its path.
bool open_stream(SerialLog* log, LogFailure* failure) {
    if (home_unmounted(log, failure)) {
        return false;
    }
    PlatformFailure opened{0, std::string()};
    log->stream = log->files->open(log->path, &opened);
    if (log->stream == nullptr) {
        *failure = LogFailure{L"fopen failed", opened.code, opened.words};
        return false;
    }
    if (!log->home.known) {
        log->home.known =
            log->files->folderVolumes(log->path, &log->home.on, &log->home.around);
    }
    log->fresh = true;
    log->remote = log->files->remote(log->stream);
    return true;
}

// Where this program's records were belongs to the file that is closed.
void close_stream(SerialLog* log) {
    log->files->close(log->stream);
    log->stream = nullptr;
    log->recent = RecentRecords{};
}

// Records found gone from the log in one call, to be written again in it, in order; and the
// words found inside the instances' turn, said once it is released, so that a standard error
// that blocks (a pipe whose reader stopped, a console being selected in) keeps no other
// instance from the log.
struct Again {
    std::vector<std::string> records;
    std::vector<Said> words;
};

void say(Again* again) {
    for (const Said& said : again->words) {
        tell_filled(said.line, said.raw);
    }
    again->words.clear();
}

void hold_again(SerialLog* log, Again* again, const std::vector<std::string>& records) {
    if (records.empty()) {
        return;
    }
    // At once, so that the ending lists them whenever they are not known to be in the log.
    if (log->findings.holdAgain != nullptr) {
        log->findings.holdAgain(again->records.size(), records);
    }
    again->records.insert(again->records.end(), records.begin(), records.end());
}

int64_t end_of(const OwnRecord& own) { return own.at + static_cast<int64_t>(own.bytes.size()); }

// After a read-back found them as written: records past the time a stale client could
// write over them are settled, and the oldest past the read-back's size let go; what is
// before the oldest kept is taken from what was read (`there`, from `from`).
// The oldest of `records` let go, and `before` what stood before the next one: the bytes
// before that one as they were, where it follows straight on; else not known.
void drop_oldest(std::deque<OwnRecord>* records, std::string* before) {
    const OwnRecord oldest = records->front();
    records->pop_front();
    if (records->empty() || records->front().at != end_of(oldest)) {
        before->clear();
        return;
    }
    *before += oldest.bytes;
    size_t most = judgement_before_bytes();
    if (before->size() > most) {
        before->erase(0, before->size() - most);
    }
}

// The oldest recent record joins the earlier ones, the oldest of those let go past their size.
void to_earlier(RecentRecords* recent) {
    if (recent->earlier.empty()) {
        recent->earlierBefore = recent->before;
    }
    recent->earlier.push_back(recent->records.front());
    drop_oldest(&recent->records, &recent->before);
    std::deque<OwnRecord>& earlier = recent->earlier;
    while (earlier.size() > 1 && end_of(earlier.back()) - earlier.front().at > kEarlierBytes) {
        drop_oldest(&earlier, &recent->earlierBefore);
        ++recent->letGo;
    }
}

void let_go_of_old(RecentRecords* recent, const std::string& there, int64_t from) {
    uint64_t now = platform_monotonic_us();
    std::deque<OwnRecord>& records = recent->records;
    while (!records.empty() && end_of(records.back()) - records.front().at > kReadBackBytes) {
        to_earlier(recent);
    }
    for (OwnRecord& own : records) {
        if (now - own.madeUs < kRecentUs) {
            break;  // and every later one, written later
        }
        own.settled = true;
    }
    if (records.empty()) {
        recent->before.clear();
        return;
    }
    int64_t at = records.front().at;
    int64_t begin = at - static_cast<int64_t>(judgement_before_bytes());
    begin = begin < from ? from : begin;
    recent->before = there.substr(static_cast<size_t>(begin - from),
                                  static_cast<size_t>(at - begin));
}

// The bytes around the records, for the judgement to find them where an edit moved them:
// as far either side as it looks, and, when the log goes on past that, its last bytes, where
// lines put in front of them all would have moved them.
std::vector<Surroundings> surroundings_inturn(SerialLog* log, int64_t from, int64_t to) {
    std::vector<Surroundings> around;
    Stretch near = near_stretch(from, to);
    Surroundings there{near.from, std::string(), false};
    if (!log->files->readAt(log->stream, near.from, near.size, log->remote, &there.bytes)) {
        return around;
    }
    there.reachesEnd = there.bytes.size() < near.size;
    int64_t nearEnd = near.from + static_cast<int64_t>(there.bytes.size());
    around.push_back(there);
    if (there.reachesEnd) {
        return around;
    }
    Stretch tail = tail_stretch(from, to, nearEnd, log->files->size(log->stream, log->remote));
    Surroundings last{tail.from, std::string(), true};
    if (tail.size > 0 &&
        log->files->readAt(log->stream, tail.from, tail.size, log->remote, &last.bytes)) {
        around.push_back(last);
    }
    return around;
}

// One list of this program's records read back where they were written, with the bytes
// just before them, and judged.
struct Judged {
    bool read;  // false: the log could not be read, and nothing is judged
    Verdict verdict;
    std::string there;  // what was read, from `from`
    int64_t from;
};

Judged judge_inturn(SerialLog* log, const std::string& before,
                    const std::deque<OwnRecord>& records, size_t letGo, bool leaving,
                    bool replaced) {
    Judged judged{false, Verdict{}, std::string(), 0};
    judged.from = records.front().at - static_cast<int64_t>(before.size());
    int64_t to = end_of(records.back());
    if (!log->files->readAt(log->stream, judged.from, static_cast<size_t>(to - judged.from),
                            log->remote, &judged.there)) {
        return judged;
    }
    judged.read = true;
    WrittenHistory history{log->path, &before,          &records,         log->remote,
                           leaving,   replaced,         log->writtenOver, letGo,
                           replaced && log->leftNamed};
    ReadNow now{&judged.there, nullptr};
    judged.verdict = judge_read_back(history, now);
    std::vector<Surroundings> around;
    if (judged.verdict.wantsSurroundings) {
        around = surroundings_inturn(log, judged.from, to);
        now.around = &around;
        judged.verdict = judge_read_back(history, now);
    }
    return judged;
}

// What a verdict found, handed on: its words said after the turn, the records gone held
// again, those it is unsure of named to the ending; the records kept where they were.
std::deque<OwnRecord> take_findings_inturn(SerialLog* log, const std::deque<OwnRecord>& records,
                                           const Verdict& verdict, Again* again) {
    std::vector<std::string> writeAgain;
    std::vector<std::string> unsure;
    std::deque<OwnRecord> kept;
    for (size_t i = 0; i < records.size(); ++i) {
        RecordFate fate = verdict.fates[i];
        if (written_again(fate)) {
            writeAgain.push_back(records[i].record);
        } else if (fate == RecordFate::kUnsure) {
            unsure.push_back(records[i].record);
        } else if (fate == RecordFate::kKept) {
            kept.push_back(records[i]);
        }
    }
    log->writtenOver = verdict.writtenOver;
    again->words.insert(again->words.end(), verdict.words.begin(), verdict.words.end());
    if (verdict.endLost) {
        // The next record's own line end, which says the rest.
        log->toldOpenLine = true;
    }
    hold_again(log, again, writeAgain);
    if (!unsure.empty() && log->findings.holdUnsure != nullptr) {
        log->findings.holdUnsure(unsure);
    }
    return kept;
}

// Inside the instances' turn, first: this program's recent records read back where they
// were written, with the bytes just before them, as the file server has them, and, when any
// is not there as written, the bytes around them; what they mean is the judgement's
// (log_judgement.h). Records it finds gone join the held ones, first, to be written again;
// those it is unsure of are named and listed at the ending; its words are said once the turn
// is released.
void read_back_inturn(SerialLog* log, bool leaving, Again* again) {
    RecentRecords& recent = log->recent;
    // The records are let go by size after a read-back that found them (let_go_of_old), which
    // keeps what stood before the oldest; the records written since come on top of that. Only
    // a writer that outran the read-back's size twice over (only when reads fail) has its
    // oldest records let go unread, and with them what was before them.
    while (recent.records.size() > 1 &&
           end_of(recent.records.back()) - recent.records.front().at > 2 * kReadBackBytes) {
        to_earlier(&recent);
    }
    if (recent.records.empty()) {
        return;
    }
    if (log->replaced && !recent.earlier.empty()) {
        // A file renamed onto the log may be a copy taken before all of the recent records,
        // which holds none of them and not even the line before them: the earlier records
        // rejoin them, to be looked for in it as one.
        recent.earlier.insert(recent.earlier.end(), recent.records.begin(),
                              recent.records.end());
        recent.records.swap(recent.earlier);
        recent.earlier.clear();
        recent.before = recent.earlierBefore;
        recent.earlierBefore.clear();
    }
    // The earlier records' count of those before them is theirs to say.
    Judged judged = judge_inturn(log, recent.before, recent.records,
                                 recent.earlier.empty() ? recent.letGo : 0, leaving,
                                 log->replaced);
    if (!judged.read) {
        return;
    }
    log->replaced = false;
    log->leftNamed = false;
    const Verdict& verdict = judged.verdict;
    if (verdict.allKept) {
        let_go_of_old(&recent, judged.there, judged.from);
        return;
    }
    if (verdict.oldestGone && !recent.earlier.empty()) {
        // What went with them may have taken the earlier records too.
        Judged earlier = judge_inturn(log, recent.earlierBefore, recent.earlier, recent.letGo,
                                      leaving, false);
        if (earlier.read && !earlier.verdict.allKept) {
            take_findings_inturn(log, recent.earlier, earlier.verdict, again);
        }
    }
    std::deque<OwnRecord> kept = take_findings_inturn(log, recent.records, verdict, again);
    if (verdict.changed) {
        // Where the records stand now is not known: they are read back no more.
        log->recent = RecentRecords{};
        return;
    }
    recent.records = kept;
    let_go_of_old(&recent, judged.there, judged.from);
}

// The instances' turn for one record, as one step: the turn taken, the read-back of this
// program's recent records, `step`, the release, and then what was found inside it said.
template <typename Step>
void in_instances_turn(SerialLog* log, bool leaving, Again* again, Step step) {
    log->files->takeInstancesTurn(log->stream);
    read_back_inturn(log, leaving, again);
    step();
    log->files->endInstancesTurn(log->stream);
    say(again);
}

// The open file has left the log's path (deleted, rotated, replaced): its recent records
// are read back there before it is let go, and one written over there goes into the file at
// the path, with the next. Those still there as written are looked for in a file that stands
// at the path: a replacement by rename (sed -i, an editor that saves a new file) copied the
// log, and what was appended to it after the copy is not in the new one. They are kept for
// that even when it does not open now: the next open looks for them. A file this program
// makes there is new, and nothing of them is in it to look for; only a write makes one
// (`make`): a look that finds nothing at the path leaves it so.
bool follow_the_path(SerialLog* log, bool make, Again* again, LogFailure* failure) {
    tell(Message::kLogReplaced, {log->path});
    in_instances_turn(log, true, again, [] {});
    RecentRecords kept = log->recent;
    log->leftNamed = log->files->links(log->stream) > 0;
    close_stream(log);
    bool there = log->files->present(log->path);
    if (!there && !make) {
        return false;
    }
    bool opened = open_stream(log, failure);
    if (there) {
        log->recent = kept;
        log->replaced = !kept.records.empty();
    }
    return opened;
}

// A log that was never opened, whose stream failed, or whose path no longer names the open
// file (deleted, rotated, replaced) is opened afresh from the path, so that a share or a stick
// that comes back is used again and records never go into a file that has left the path.
bool ready(SerialLog* log, Again* again, LogFailure* failure) {
    if (log->stream != nullptr && log->files->replaced(log->stream, log->path)) {
        return follow_the_path(log, true, again, failure);
    }
    return log->stream != nullptr || open_stream(log, failure);
}

// Takes back exactly what a failed write added, so that no broken record stays as a line of
// its own; only bytes that are a beginning of this very write, found past the size before
// it, inside the instances' turn. Anything else there is another program's, and stays.
bool take_back_inturn(const SerialLog* log, int64_t before, const std::string& text) {
    std::string added;
    int64_t size = log->files->size(log->stream, false);
    if (before < 0 || size < before ||
        !log->files->readAt(log->stream, before, static_cast<size_t>(size - before), false,
                            &added) ||
        added.size() != static_cast<size_t>(size - before)) {
        return false;
    }
    if (added.empty()) {
        return true;
    }
    return added.size() <= text.size() && text.compare(0, added.size(), added) == 0 &&
           log->files->cut(log->stream, before);
}

// The bytes just before `at`, up to judgement_before_bytes(), as the file server has them.
std::string bytes_before_inturn(SerialLog* log, int64_t at) {
    int64_t most = static_cast<int64_t>(judgement_before_bytes());
    int64_t from = at > most ? at - most : 0;
    std::string bytes;
    if (at <= 0 ||
        !log->files->readAt(log->stream, from, static_cast<size_t>(at - from), log->remote,
                            &bytes)) {
        bytes.clear();
    }
    return bytes;
}

// The records, in one write, inside the instances' turn: the file's end is read there, so
// that text someone appended meanwhile without a line end gets one of its own, in the same
// write, and no record is ever glued to another line.
RecordWrite write_record(SerialLog* log, const std::string& record, Again* again) {
    const LogFiles* files = log->files;
    void* stream = log->stream;
    std::vector<std::string> records;
    bool lineOpen = false;
    bool failed = false;
    uint32_t code = 0;
    bool synced = true;
    uint32_t syncCode = 0;
    std::string text;
    std::string tail;
    int64_t before = 0;
    in_instances_turn(log, false, again, [&] {
        if (log->fresh) {
            files->trimEndInturn(stream);
            log->fresh = false;
        }
        records = again->records;
        records.push_back(record);
        // The end is asked for last, just before the write, so that another client's append
        // has the least time to come in between. With no recent record, the bytes before the
        // write are kept to be read back with it; else its last byte is enough.
        before = files->size(stream, log->remote);
        tail = log->recent.records.empty() ? bytes_before_inturn(log, before) : std::string();
        int last = log->recent.records.empty()
                       ? (tail.empty() ? -1 : static_cast<unsigned char>(tail.back()))
                       : files->lastByte(stream, before);
        lineOpen = last >= 0 && last != kLineFeed;
        if (lineOpen && !log->toldOpenLine) {
            again->words.push_back(
                Said{Message::kNoLineEnd, message(Message::kNoLineEnd, {log->path}), false});
        }
        text = lineOpen ? kLineEnd : "";
        for (const std::string& each : records) {
            text += each + kLineEnd;
        }

        // One call to the system, whatever the number of records: a kill leaves all of
        // them or none, never a piece of one.
        failed = !files->append(stream, text, &code);
        bool takenBack = failed && take_back_inturn(log, before, text);
        if (failed) {
            // What could not be taken back ends without a line end: the next record starts
            // on a line of its own, found so by its own last-byte read, and said no more.
            log->toldOpenLine = lineOpen || !takenBack;
            return;
        }
        synced = files->sync(stream, &syncCode);
        log->toldOpenLine = false;
        // Read back where the write landed, which is not where the end was asked for when a
        // writer that takes no turn appended in between: that is no record written over.
        int64_t end = files->offset(stream);
        int64_t size = static_cast<int64_t>(text.size());
        int64_t at = end >= size ? end - size : before;
        // A log shortened after the read-back above (a copytruncate's truncate) took these
        // before where the recent records end: those are judged by the next read-back as they
        // stand, and these are not read back among them, out of order.
        if (!log->recent.records.empty() && at < end_of(log->recent.records.back())) {
            return;
        }
        if (log->recent.records.empty()) {
            log->recent.before = at == before ? tail : bytes_before_inturn(log, at);
        }
        uint64_t now = platform_monotonic_us();
        for (size_t i = 0; i < records.size(); ++i) {
            std::string bytes = (i == 0 && lineOpen ? kLineEnd : "") + records[i] + kLineEnd;
            log->recent.records.push_back(OwnRecord{records[i], bytes, at, now, false});
            at += static_cast<int64_t>(bytes.size());
        }
    });

    if (failed) {
        close_stream(log);
        // Named as the flush that wrote the record before, which operators and the guide know.
        return RecordWrite{0, LogFailure{L"fflush failed", code, platform_error_words(code)}};
    }
    // The bytes are in the file now: a failed sync is reported, never written again.
    if (!synced) {
        return RecordWrite{records.size(),
                           LogFailure{std::wstring(platform_sync_call()) + L" failed", syncCode,
                                      platform_error_words(syncCode)}};
    }
    return RecordWrite{records.size(), kNoFailure};
}

}  // namespace

std::string serial_record(const std::string& serial) {
    if (serial.find_first_of(",\"\r\n") == std::string::npos) {
        return "SN," + serial;
    }
    std::string field = "\"";
    for (char byte : serial) {
        field += byte == '"' ? "\"\"" : std::string(1, byte);
    }
    return "SN," + field + "\"";
}

void open_serial_log(SerialLog* log, const char* path, const LogFiles* files) {
    log->path = path;
    log->files = files;
    log->stream = nullptr;
    log->fresh = false;
    log->toldOpenLine = false;
    log->replaced = false;
    log->leftNamed = false;
    log->home = LogHome{false, 0, 0, false};
    log->remote = false;
    log->recent = RecentRecords{};
    log->writtenOver = 0;
    log->findings = LogFindings{nullptr, nullptr};
    // Outside the state lock, as every call to the log: an open that never returns (a
    // share gone) must not keep the ending from it. Nothing is held yet, so the ending has
    // nothing to list.
    LogFailure failure = kNoFailure;
    if (!open_stream(log, &failure)) {
        report_about(L"fopen failed", failure.code, log->path, failure.words);
    }
}

RecordWrite write_held_record(SerialLog* log, const std::string& record) {
    Again again;
    LogFailure failure = kNoFailure;
    if (!ready(log, &again, &failure)) {
        return RecordWrite{0, failure};
    }
    return write_record(log, record, &again);
}

size_t look_back(SerialLog* log) {
    Again again;
    if (log->stream == nullptr) {
        return 0;
    }
    // As the next record would: a log that has left its path is let go for the file at the
    // path, where what it got after a copy was taken is looked for, so that an editor's save
    // after the last token loses nothing unsaid while the bench is idle or ending.
    LogFailure failure = kNoFailure;
    if (log->files->replaced(log->stream, log->path) &&
        !follow_the_path(log, false, &again, &failure)) {
        if (!failure.call.empty()) {
            report_about(failure.call.c_str(), failure.code, log->path, failure.words);
        }
        return again.records.size();
    }
    in_instances_turn(log, false, &again, [] {});
    return again.records.size();
}

uint64_t watched_until_us(const SerialLog* log) {
    // Settled from the oldest on: the youngest is the last to be.
    const std::deque<OwnRecord>& records = log->recent.records;
    return records.empty() || records.back().settled ? 0 : records.back().madeUs + kRecentUs;
}

std::vector<std::string> recent_records(const SerialLog* log) {
    std::vector<std::string> records;
    for (const OwnRecord& own : log->recent.records) {
        if (!own.settled) {
            records.push_back(own.record);
        }
    }
    return records;
}
