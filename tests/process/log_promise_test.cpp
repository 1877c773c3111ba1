// The log's promise against the habits of a bench: every token shown is in the log once for
// each time it was presented, or its serial is named and listed at the ending; "nothing is
// written again" is never said of a record found gone; no piece of a record is left unnamed.
// An editor that saves a copy it loaded before the last token, a write lost whole or its end
// lost, a rotation by copying and truncating, a replacement by rename (sed -i), a token
// presented twice whose second record another writer covers, logrotate and sed during a
// burst, and a bench whose standard error nobody reads beside another on the same log. The
// other writers here are this test, each change done at a known point of the script.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "harness.h"

namespace {

const std::string kFirst = "FIRST-OF-BENCH-1";
const std::string kSecond = "SECOND-OF-BENCH1";
const std::string kBetween = "BETWEEN-CHANGES1";
const std::string kLast = "LAST-OF-BENCH-01";

// Writes `bytes` over the log's last `bytes.size()` bytes, as another bench's append at a
// stale size does.
void write_over_the_end(const std::string& log, const std::string& bytes) {
    std::string now = read_file(log);
    ASSERT_GE(now.size(), bytes.size());
    write_file(log, now.substr(0, now.size() - bytes.size()) + bytes);
}

// What was done to the log, in two steps: the first before the token between them, the
// second after it, with one more token to come.
struct HabitCase {
    const char* name;
    // Each gets the log's path, the current directory, and what the first step took of the
    // log for the second (an editor's copy, the log's size).
    std::function<void(const std::string& log, const std::string& work, std::string* taken)>
        before;
    std::function<void(const std::string& log, const std::string& work, std::string* taken)>
        after;
    std::string between;  // the token between the steps; two come before the first
    std::string rotated;  // a copy of the log that the rotation keeps, in the current directory
    std::vector<std::string> alsoBetween = {};  // more tokens after it, before the second step
    bool eachInTheLog = false;  // every token is in the log once: none is left to the list
};

void PrintTo(const HabitCase& c, std::ostream* os) { *os << c.name; }

class HabitTest : public ProcessTest, public ::testing::WithParamInterface<HabitCase> {};

TEST_P(HabitTest, EveryTokenShownIsInTheLogOrNamed) {
    const HabitCase& c = GetParam();
    std::string log = work + "/SN.csv";
    std::string script = "token 0 text:" + kFirst + "\ntoken 0 text:" + kSecond + "\n" +
                         pause_step() + "token 0 text:" + c.between + "\n";
    for (const std::string& serial : c.alsoBetween) {
        script += "token 0 text:" + serial + "\n";
    }
    script += pause_again_step() + "token 0 text:" + kLast + "\n";
    Launch launch = program_launch(script, {native_path(log)});
    std::string taken;
    launch.whilePaused = [&] { c.before(log, work, &taken); };
    launch.whilePausedAgain = [&] { c.after(log, work, &taken); };
    launch.endSignal = SIGINT;  // the ending looks at the log once more, and lists
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    ASSERT_EQ(5u + c.alsoBetween.size(), lines_of(outcome.out, console_end()).size())
        << outcome.out;
    std::string kept = c.rotated.empty() ? "" : read_file(work + "/" + c.rotated);
    expect_the_promise({outcome}, kept + read_file(log));
    if (c.eachInTheLog) {
        std::vector<std::string> shown = {kFirst, kSecond, c.between};
        shown.insert(shown.end(), c.alsoBetween.begin(), c.alsoBetween.end());
        shown.push_back(kLast);
        for (const std::string& serial : shown) {
            EXPECT_EQ(1u, count_of(read_file(log), record(serial)))
                << serial << " in:\n" << read_file(log) << "\nsaid:\n" << outcome.err;
        }
    }
}

// Long after the last token, past the ten seconds a record is watched for: every record
// read back since is settled, and no look comes while the bench is idle. Two seconds past
// the watch's last look, so that a look late on a loaded machine does not see the log
// half saved.
void wait_past_the_watch() { std::this_thread::sleep_for(std::chrono::seconds(12)); }

// Tokens that come after the copy is taken, the first of them the case's `between`.
const std::vector<std::string> kAfterTheCopy = {"AFTER-THE-COPY-2", "AFTER-THE-COPY-3",
                                                "AFTER-THE-COPY-4"};

void take_a_copy(const std::string& log, const std::string&, std::string* taken) {
    *taken = read_file(log);
}

// A bench that has written more than the read-back's 4 KiB: 250 tokens after the copy.
std::vector<std::string> many_after_the_copy() {
    std::vector<std::string> serials;
    for (int i = 1; i <= 250; ++i) {
        std::string n = std::to_string(i);
        serials.push_back("MANY-AFTER-" + std::string(5 - n.size(), '0') + n);
    }
    return serials;
}

// The log without its last `lines` lines, as an editor's copy loaded that many tokens ago.
std::string without_last_lines(const std::string& log, size_t lines) {
    size_t end = log.size();
    for (size_t i = 0; i < lines && end > 0; ++i) {
        size_t lineFeed = end >= 2 ? log.rfind('\n', end - 2) : std::string::npos;
        end = lineFeed == std::string::npos ? 0 : lineFeed + 1;
    }
    return log.substr(0, end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HabitTest,
    ::testing::Values(
        // Notepad, or any editor that holds the file: loaded before the token between, saved
        // in place (the same file, emptied and written anew) after it.
        HabitCase{"EditorSavesInPlaceACopyLoadedBeforeTheLastToken", take_a_copy,
                  [](const std::string& log, const std::string&, std::string* taken) {
                      write_file(log, *taken);
                  },
                   kBetween, ""},
        // A write lost whole: the log cut exactly where the record between began.
        HabitCase{"LogCutWhereARecordBegan",
                  take_a_copy,
                  [](const std::string& log, const std::string&, std::string* taken) {
                      std::filesystem::resize_file(log, taken->size());
                  },
                   kBetween, ""},
        // The end of a write lost: the log cut nine bytes into the record between. What is
        // left of it is no record, and is named as such.
        HabitCase{"LogCutInsideARecord", take_a_copy,
                  [](const std::string& log, const std::string&, std::string* taken) {
                      std::filesystem::resize_file(log, taken->size() + 9);
                  },
                   kBetween, ""},
        // logrotate's copytruncate: copied away, and emptied after a record has landed in the
        // copied log. That record is in neither file unless it is written again.
        HabitCase{"CopiedAwayThenTruncatedWithARecordBetween",
                  [](const std::string& log, const std::string& work, std::string*) {
                      write_file(work + "/SN.csv.1", read_file(log));
                  },
                  [](const std::string& log, const std::string&, std::string*) {
                      std::filesystem::resize_file(log, 0);
                  },
                   kBetween, "SN.csv.1"},
        // An operator's line put at the top and saved in place after the last token: every
        // record moved, and is in the log still, once.
        HabitCase{"EditorSavesInPlaceALineAddedAboveAfterTheLastToken",
                  [](const std::string&, const std::string&, std::string*) {},
                  [](const std::string& log, const std::string&, std::string*) {
                      write_file(log, "OP,CHECKED BY HAND\r\n" + read_file(log));
                  },
                   kBetween, ""},
        // The operator tries a token again; its second record is covered by another writer's
        // at a stale size, while the first stands whole earlier in the log.
        HabitCase{"TokenPresentedAgainAndItsSecondRecordWrittenOver",
                  [](const std::string&, const std::string&, std::string*) {},
                  [](const std::string& log, const std::string&, std::string*) {
                      write_over_the_end(log, record("OTHER-BENCH-0001"));
                  },
                   kFirst, ""},
        // The same editor's copy saved in place only once the bench has been idle past the
        // watch: the records after the copy are gone from the log, and the next token's
        // read-back finds them.
        HabitCase{"EditorSavesInPlaceLongAfterTheLastTokenACopyLoadedBefore", take_a_copy,
                  [](const std::string& log, const std::string&, std::string* taken) {
                      wait_past_the_watch();
                      write_file(log, *taken);
                  },
                  kBetween, "", kAfterTheCopy, true},
        // The same past the read-back's 4 KiB: an editor's copy loaded 196 tokens ago (the
        // 195 records of 21 bytes the read-back holds, and the last), saved in place long
        // after. The line before the oldest record looked at stands where it was, as every
        // record before it does: an older copy, whose missing records are written again, as
        // they are when the bench has written less.
        HabitCase{"EditorSavesInPlaceLongAfterACopyLoadedPastTheReadBacksSize",
                  [](const std::string&, const std::string&, std::string*) {},
                  [](const std::string& log, const std::string&, std::string*) {
                      std::string copy = without_last_lines(read_file(log), 195);
                      wait_past_the_watch();
                      write_file(log, copy);
                  },
                  kBetween, "", many_after_the_copy(), true},
        // An editor's copy loaded before 250 tokens, saved in place long after: those the
        // read-back no longer held are in neither the log nor the ending's list unless their
        // serials are named.
        HabitCase{"EditorSavesInPlaceLongAfterACopyLoadedBeforeMoreThanTheReadBacksSize",
                  take_a_copy,
                  [](const std::string& log, const std::string&, std::string* taken) {
                      wait_past_the_watch();
                      write_file(log, *taken);
                  },
                  kBetween, "", many_after_the_copy()}),
    [](const ::testing::TestParamInfo<HabitCase>& row) { return std::string(row.param.name); });

// sed -i reads the log, writes a new file and renames it onto the path; the record between
// landed in the old file after sed read it. Linux only: Windows refuses to rename onto a log
// the program holds.
INSTANTIATE_TEST_SUITE_P(
    Linux, HabitTest,
    ::testing::Values(HabitCase{"ReplacedByRenameFromACopyTakenBeforeTheLastToken", take_a_copy,
                                [](const std::string& log, const std::string& work,
                                   std::string* taken) {
                                    write_file(work + "/sed-made", *taken);
                                    std::filesystem::rename(work + "/sed-made", log);
                                },
                                 kBetween, ""},
                      // An editor that saves a new file and renames it onto the log, long
                      // after the last token: the records after its copy are written to it.
                      HabitCase{"ReplacedByRenameLongAfterTheLastTokenFromACopyTakenBefore",
                                take_a_copy,
                                [](const std::string& log, const std::string& work,
                                   std::string* taken) {
                                    wait_past_the_watch();
                                    write_file(work + "/editor-made", *taken);
                                    std::filesystem::rename(work + "/editor-made", log);
                                },
                                kBetween, "", kAfterTheCopy, true}),
    [](const ::testing::TestParamInfo<HabitCase>& row) { return std::string(row.param.name); });

// What was done to the log once the bench's last token is in it, with no token after: the
// bench is idle, then ended. Whatever is found then is found by the watch or the ending.
struct LastChangeCase {
    const char* name;
    std::vector<std::string> serials;  // presented in order; the first step comes before the last
    std::function<void(const std::string& log, const std::string& work, std::string* taken)>
        before;
    std::function<void(const std::string& log, const std::string& work, std::string* taken)>
        after;
};

void PrintTo(const LastChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeAfterTheLastTokenTest : public ProcessTest,
                                    public ::testing::WithParamInterface<LastChangeCase> {};

TEST_P(ChangeAfterTheLastTokenTest, EveryTokenShownIsInTheLogOrNamed) {
    const LastChangeCase& c = GetParam();
    std::string log = work + "/SN.csv";
    std::string script;
    for (size_t i = 0; i < c.serials.size(); ++i) {
        script += (i + 1 == c.serials.size() ? pause_step() : "") + "token 0 text:" +
                  c.serials[i] + "\n";
    }
    script += pause_again_step();
    Launch launch = program_launch(script, {native_path(log)});
    std::string taken;
    launch.whilePaused = [&] { c.before(log, work, &taken); };
    launch.whilePausedAgain = [&] { c.after(log, work, &taken); };
    // Idle for 3 s: the watch's looks come a second apart.
    launch.endings = {after_tokens(c.serials.size(), 3000)};
    launch.endSignal = SIGINT;  // the ending looks at the log once more, and lists
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    ASSERT_EQ(c.serials.size() + 1, lines_of(outcome.out, console_end()).size()) << outcome.out;
    expect_the_promise({outcome}, read_file(log));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeAfterTheLastTokenTest,
    ::testing::Values(
        // The operator tries one token three times; an editor that holds the file loaded it
        // before the third, and saves it in place with a line put at the top.
        LastChangeCase{"EditorAddsALineAboveToACopyLoadedBeforeTheThirdOfOneSerial",
                       {kFirst, kSecond, kSecond, kSecond},
                       take_a_copy,
                       [](const std::string& log, const std::string&, std::string* taken) {
                           write_file(log, "OP,CHECKED BY HAND\r\n" + *taken);
                       }}),
    [](const ::testing::TestParamInfo<LastChangeCase>& row) {
        return std::string(row.param.name);
    });

// An editor that saves a new file and renames it onto the log (gedit, sed -i on a copy taken
// earlier), after the last token.
void rename_the_copy_onto_the_log(const std::string& log, const std::string& work,
                                  std::string* taken) {
    write_file(work + "/editor-made", *taken);
    std::filesystem::rename(work + "/editor-made", log);
}

// Windows refuses to rename onto a log the program holds: on Linux only, by another program.
INSTANTIATE_TEST_SUITE_P(
    Linux, ChangeAfterTheLastTokenTest,
    ::testing::Values(LastChangeCase{"EditorSavesByRenameACopyLoadedBeforeTheLastToken",
                                     {kFirst, kSecond, kBetween},
                                     take_a_copy,
                                     rename_the_copy_onto_the_log}),
    [](const ::testing::TestParamInfo<LastChangeCase>& row) {
        return std::string(row.param.name);
    });

// Under Wine the rename is made from the Linux side, as a file server's own disk or another
// computer on the share would make it.
INSTANTIATE_TEST_SUITE_P(
    Windows, ChangeAfterTheLastTokenTest,
    ::testing::Values(LastChangeCase{"CopyRenamedOntoTheLogFromOutsideWindows",
                                     {kFirst, kSecond, kBetween},
                                     take_a_copy,
                                     rename_the_copy_onto_the_log}),
    [](const ::testing::TestParamInfo<LastChangeCase>& row) {
        return std::string(row.param.name);
    });

// Bench one's standard error is a pipe nobody reads (on Windows, a console whose text the
// operator is selecting): once its read-back has words to say, it waits on that pipe. Bench
// two, on the same log, presents a token meanwhile: its record is in the log before it is
// ended, not held behind bench one's words.
TEST_F(ProcessTest, BlockedStandardErrorOfOneBenchKeepsNoOtherBenchFromTheLog) {
    std::string log = work + "/SN.csv";
    std::string oneBlocked = scratch + "/bench-one-blocked";
    Launch one = program_launch("token 0 text:BENCH-ONE-FIRST1\n" + pause_step("1") +
                                    "token 0 text:BENCH-ONE-SECOND\n",
                                {native_path(log)});
    one.tag = "1";
    one.errStopsAtPause = true;
    // Another writer covers bench one's record: its next read-back has that to say.
    one.whilePaused = [&] { write_over_the_end(log, record("OTHER-BENCH-0002")); };
    bool found = false;
    one.afterTokens = {[] {},
                       [&] {
                           auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                           std::string trace = "QMSN_SIM_TRACE=" +
                                               native_path(scratch + "/trace1.txt");
                           while (!(found = blocked_writing_a_pipe(trace)) &&
                                  std::chrono::steady_clock::now() < until) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                           }
                           write_file(oneBlocked, "");
                       }};
    bool twoEnded = false;
    one.endings = {Ending{[&](const Seen&) -> std::optional<std::chrono::steady_clock::time_point> {
        if (twoEnded) {
            return std::chrono::steady_clock::now();
        }
        return std::nullopt;
    }}, run_for(40000)};  // the second: a bench one that never got so far
    one.endSignal = SIGINT;
    Launch two = program_launch("pause-until " + native_path(oneBlocked) +
                                    "\ntoken 0 text:BENCH-TWO-TOKEN1\n",
                                {native_path(log)});
    two.tag = "2";
    two.endings = {after_tokens(1, 2000), run_for(30000)};
    two.endSignal = SIGINT;
    std::string whenTwoEnded;
    two.whileIdle = [&] {
        whenTwoEnded = read_file(log);
        twoEnded = true;
    };
    std::vector<Outcome> outcomes = run_together({one, two});
    ASSERT_TRUE(found) << "bench one never waited on its standard error:\n" << outcomes[0].err;
    for (const Outcome& outcome : outcomes) {
        ASSERT_FALSE(outcome.timedOut);
    }
    ASSERT_EQ(console({kBanner, "SN:BENCH-TWO-TOKEN1"}), outcomes[1].out);
    EXPECT_EQ(1u, count_of(whenTwoEnded, record("BENCH-TWO-TOKEN1")))
        << "2 s after bench two showed its token, with bench one waiting on its standard error, "
           "the log holds:\n"
        << whenTwoEnded << "\nbench two said:\n"
        << outcomes[1].err;
    expect_the_promise(outcomes, read_file(log));
}

// A tool run on the log during a burst of tokens, at the 300th: the log is large, so that
// the tool's read of it takes a while, and records land in the file it read meanwhile.
struct ToolCase {
    const char* name;
    // The shell command, given the log's path and a scratch directory for the tool's own
    // files; the log's rotated copy, where the tool keeps one.
    std::function<std::string(const std::string& log, const std::string& scratch)> command;
    std::string rotated;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolDuringABurstTest : public ProcessTest,
                             public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolDuringABurstTest, EveryTokenShownIsInTheLogOrNamed) {
    const ToolCase& c = GetParam();
    std::string log = work + "/SN.csv";
    std::string earlier;
    for (int i = 0; i < 400000; ++i) {
        earlier += "OP,EARLIER-LINE-" + std::to_string(1000000 + i) + "\r\n";
    }
    write_file(log, earlier);  // 10 MB
    Launch launch = program_launch("burst 0 1000 BURST-\n", {log});
    std::string said;
    int status = -1;
    std::vector<std::function<void()>> steps(300, [] {});
    steps.back() = [&] { said = command_output(c.command(log, scratch) + " 2>&1", &status); };
    launch.afterTokens = steps;
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    ASSERT_EQ(0, status) << said;
    ASSERT_EQ(1001u, lines_of(outcome.out, console_end()).size()) << outcome.err;
    std::string kept = c.rotated.empty() ? "" : read_file(work + "/" + c.rotated);
    expect_the_promise({outcome}, kept + read_file(log));
}

// logrotate's copytruncate where logrotate is installed; its two steps by the shell where not.
std::string copytruncate(const std::string& log, const std::string& scratch) {
    if (!exists("/usr/sbin/logrotate")) {
        return "cp '" + log + "' '" + log + ".1' && truncate -s 0 '" + log + "'";
    }
    write_file(scratch + "/logrotate.conf",
               log + " {\n  copytruncate\n  rotate 1\n  nocompress\n  missingok\n}\n");
    return "/usr/sbin/logrotate -f -s '" + scratch + "/logrotate.state' '" + scratch +
           "/logrotate.conf'";
}

INSTANTIATE_TEST_SUITE_P(
    Linux, ToolDuringABurstTest,
    ::testing::Values(ToolCase{"LogrotateCopytruncate", copytruncate, "SN.csv.1"},
                      // A replacement by rename: sed writes a new file and renames it onto
                      // the path.
                      ToolCase{"SedInPlace",
                               [](const std::string& log, const std::string&) {
                                   return "sed -i -e 's/^OP,EARLIER-LINE-1000000/OP,FIXED/' '" +
                                          log + "'";
                               },
                               ""}),
    [](const ::testing::TestParamInfo<ToolCase>& row) { return std::string(row.param.name); });

}  // namespace
