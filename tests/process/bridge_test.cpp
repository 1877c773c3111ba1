// The bridge: serial_capture, unchanged, beside a module of ours that forwards to a standard
// PKCS#11 module: the stand-in's standard build (every way its wait can answer, under Wine
// too) and SoftHSM2, a real one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "harness.h"

namespace {

std::string standard_file() {
    return on_windows() ? "standard_token.dll" : "libstandard_token.so";
}

class BridgeTest : public ProcessTest {
protected:
    void SetUp() override {
        ProcessTest::SetUp();
        namespace fs = std::filesystem;
        const auto overwrite = fs::copy_options::overwrite_existing;
        fs::copy_file(target.bridge + "/" + module_file(), bin + "/" + module_file(), overwrite);
        fs::create_directories(scratch + "/standard");
        fs::copy_file(target.variants + "/standard_only/" + standard_file(),
                      scratch + "/standard/" + standard_file(), overwrite);
    }

    std::string standard_module() { return native_path(scratch + "/standard/" + standard_file()); }
    void configure(const std::string& text) { write_file(bin + "/QMSN.conf", text); }
};

// What the program says of each token presented again (taken out and put back), in turn.
std::vector<std::string> repeats_of(const std::vector<std::string>& serials) {
    std::map<std::string, int> times;
    std::vector<std::string> repeats;
    for (const std::string& serial : serials) {
        int n = ++times[serial];
        if (n > 1) {
            repeats.push_back("serial_capture: " + serial + " already captured in this run (" +
                              std::to_string(n) + (n == 2 ? "nd" : n == 3 ? "rd" : "th") +
                              " time)");
        }
    }
    return repeats;
}

struct ArrivalCase {
    const char* name;
    std::string settings;  // QMSN.conf, after the module
    std::string script;    // the standard module's
    std::vector<std::string> serials;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class BridgeArrivalTest : public BridgeTest, public ::testing::WithParamInterface<ArrivalCase> {};

// Insertions, removals, swaps and re-insertions, one record per arrival, whatever the
// module's wait does.
TEST_P(BridgeArrivalTest, EachArrivalIsRecordedOnce) {
    const ArrivalCase& c = GetParam();
    configure("module = " + standard_module() + "\npoll-ms = 10\n" + c.settings);
    Outcome outcome = run_script(c.script);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", c.serials);
    EXPECT_EQ(ready_lines(work + "/SN.csv") + console(repeats_of(c.serials)), outcome.err);
    // The module is told that it may be called from more than one thread.
    EXPECT_NE(outcome.trace.end(),
              std::find(outcome.trace.begin(), outcome.trace.end(), "C_Initialize os-locking"));
    size_t finalized = 0;
    for (const std::string& call : outcome.trace) {
        finalized += call == "C_Finalize" ? 1u : 0u;
    }
    EXPECT_EQ(c.settings.find("reinitialize") != std::string::npos, finalized > 0);
}

// Three slow calls with CKF_DONT_BLOCK in a row, each with an event.
const std::string kFlagGivenUp =
    "C_WaitForSlotEvent with CKF_DONT_BLOCK took 50 ms or more to answer, with an event, 3 asks "
    "in a row: it blocks, or was that slow each time; waiting on it without that flag from now "
    "on";

const std::string kComings =
    "insert 0 text:FIRST-TOKEN-0001\n"
    "insert 1 text:SECOND-TOKEN-001\n"
    "remove 0\n"
    "insert 0 text:FIRST-TOKEN-0001\n"  // presented again
    "insert 1 text:SWAPPED-TOKEN-01\n"  // another token in the same slot
    "insert 2 hex:00000000000000000000000000000000\n"  // no serial: no token to record
    "insert 3 text:\n"
    "remove 1\n";
const std::vector<std::string> kArrived{"FIRST-TOKEN-0001", "SECOND-TOKEN-001",
                                        "FIRST-TOKEN-0001", "SWAPPED-TOKEN-01"};

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeArrivalTest,
    ::testing::Values(
        ArrivalCase{"ModuleWaitBlocks", "", "slot-events blocking\n" + kComings, kArrived},
        ArrivalCase{"ModuleCannotWait", "", "slot-events unsupported\n" + kComings, kArrived},
        ArrivalCase{"ModuleNeverHasAnEvent", "", "slot-events no-event\n" + kComings, kArrived},
        ArrivalCase{"Reinitialized", "rescan = reinitialize\n",
                    "slot-events unsupported\n" + kComings, kArrived},
        // Found in one look, handed out one per wait, in slot order.
        ArrivalCase{"PresentAtStartAreRecorded", "",
                    "present 5 text:PRESENT-IN-5\npresent 3 text:PRESENT-IN-3\n"
                    "slot-events unsupported\ninsert 9 text:LATER-IN-9\n",
                    {"PRESENT-IN-3    ", "PRESENT-IN-5    ", "LATER-IN-9      "}},
        ArrivalCase{"PresentAtStartSkipped", "tokens-at-start = skip\n",
                    "present 5 text:PRESENT-IN-5\npresent 3 text:PRESENT-IN-3\n"
                    "slot-events blocking\ninsert 4 text:LATER-IN-4\nremove 3\n"
                    "insert 3 text:PRESENT-IN-3\n",
                    {"LATER-IN-4      ", "PRESENT-IN-3    "}},
        // The module names one slot a wait: the events queued behind the first are taken
        // without blocking, not counted as a wait that cannot block; a later token still
        // comes by the wait.
        ArrivalCase{"SixSlotsAtOnceThenOneMore", "",
                    "slot-events blocking\ntogether 6\ninsert 0 text:AT-ONCE-0\n"
                    "insert 1 text:AT-ONCE-1\ninsert 2 text:AT-ONCE-2\ninsert 3 text:AT-ONCE-3\n"
                    "insert 4 text:AT-ONCE-4\ninsert 5 text:AT-ONCE-5\ninsert 6 text:LATER-6\n",
                    {"AT-ONCE-0       ", "AT-ONCE-1       ", "AT-ONCE-2       ",
                     "AT-ONCE-3       ", "AT-ONCE-4       ", "AT-ONCE-5       ",
                     "LATER-6         "}},
        // Taken out and put back before the bridge looked: the module named the slot.
        ArrivalCase{"OutAndBackInBeforeTheLook", "",
                    "slot-events blocking\ninsert 0 text:OUT-AND-BACK-IN1\n"
                    "together 2\nremove 0\ninsert 0 text:OUT-AND-BACK-IN1\n"
                    "together 3\ninsert 1 text:SECOND-SLOT-0001\nremove 1\n"
                    "insert 1 text:SECOND-SLOT-0001\n",
                    {"OUT-AND-BACK-IN1", "OUT-AND-BACK-IN1", "SECOND-SLOT-0001"}},
        // Out and back in, with only the removal reported before the look that finds it
        // back: the insertion's event, late, is the change already taken, not a second one.
        ArrivalCase{"BackInBeforeItsEventCame", "",
                    "slot-events blocking\ninsert 0 text:BACK-BEFORE-EVNT\n"
                    "together 2\nremove 0\ninsert-unreported 0 text:BACK-BEFORE-EVNT\n"
                    "event 0 1\ninsert 1 text:AFTER-LATE-EVENT\n",
                    {"BACK-BEFORE-EVNT", "BACK-BEFORE-EVNT", "AFTER-LATE-EVENT"}},
        // The module refuses CKF_DONT_BLOCK: its queued events are taken by blocking waits,
        // back at once, and they are not a wait that does not wait.
        ArrivalCase{"ModuleRefusesNonBlockingCalls", "",
                    "slot-events blocking\ndont-block refused\n" + kComings, kArrived},
        ArrivalCase{"SixSlotsAtOnceNonBlockingCallsRefused", "",
                    "slot-events blocking\ndont-block refused\ntogether 6\n"
                    "insert 0 text:AT-ONCE-0\ninsert 1 text:AT-ONCE-1\ninsert 2 text:AT-ONCE-2\n"
                    "insert 3 text:AT-ONCE-3\ninsert 4 text:AT-ONCE-4\ninsert 5 text:AT-ONCE-5\n"
                    "insert 6 text:LATER-6\n",
                    {"AT-ONCE-0       ", "AT-ONCE-1       ", "AT-ONCE-2       ",
                     "AT-ONCE-3       ", "AT-ONCE-4       ", "AT-ONCE-5       ",
                     "LATER-6         "}},
        // Slots numbered afresh at each listing: a token is matched wherever it is now.
        ArrivalCase{"SlotIdsMoveAtEachListing", "",
                    "slot-events unsupported\nslot-ids move\n" + kComings, kArrived},
        ArrivalCase{"SlotIdsMoveAtEachListingWaitBlocks", "",
                    "slot-events blocking\nslot-ids move\n" + kComings, kArrived},
        // Started again at a backstop look while its wait blocks: that wait ends void, and
        // the next one brings the token that comes later.
        ArrivalCase{"ReinitializedWhileItsWaitBlocks", "rescan = reinitialize\nbackstop-ms = 150\n",
                    "slot-events blocking\ninsert 0 text:BEFORE-THE-HOLD1\nhold 400\n"
                    "insert 1 text:AFTER-THE-HOLD01\n",
                    {"BEFORE-THE-HOLD1", "AFTER-THE-HOLD01"}},
        // The same with a C_Finalize that returns only after the wait it ended has: that
        // wait's answer is void all the same, not a failing wait.
        ArrivalCase{"ReinitializedWhileItsWaitBlocksFinalizeLingers",
                    "rescan = reinitialize\nbackstop-ms = 150\n",
                    "slot-events blocking\nfinalize-lingers 20\ninsert 0 text:BEFORE-THE-HOLD1\n"
                    "hold 400\ninsert 1 text:AFTER-THE-HOLD01\n",
                    {"BEFORE-THE-HOLD1", "AFTER-THE-HOLD01"}},
        // Started again at each look, it reports each token there at its next wait, a token
        // its wait named already too (as OpenSC does): that report is no second arrival.
        ArrivalCase{"ReinitializedModuleReportsItsTokensAtEachStart",
                    "rescan = reinitialize\nbackstop-ms = 150\n",
                    "slot-events blocking\nstart-events tokens\ninsert 0 text:FIRST-OF-TWO-001\n"
                    "hold 400\ninsert 1 text:SECOND-OF-TWO-01\n",
                    {"FIRST-OF-TWO-001", "SECOND-OF-TWO-01"}},
        // The same, numbered afresh at each listing: the start's report names the new ids.
        ArrivalCase{"ReinitializedModuleReportsItsTokensAtEachStartSlotIdsMove",
                    "rescan = reinitialize\nbackstop-ms = 150\n",
                    "slot-events blocking\nstart-events tokens\nslot-ids move\n"
                    "insert 0 text:FIRST-OF-TWO-001\nhold 400\ninsert 1 text:SECOND-OF-TWO-01\n",
                    {"FIRST-OF-TWO-001", "SECOND-OF-TWO-01"}},
        // Its first read failed: the token was still there at start, and is skipped when it
        // reads again.
        ArrivalCase{"PresentAtStartSkippedThoughUnreadable", "tokens-at-start = skip\n",
                    "present 3 text:PRESENT-IN-3\nslot-events unsupported\n"
                    "token-info-fails 0x30 1 1\ninsert 4 text:LATER-IN-4\n",
                    {"LATER-IN-4      "}}),
    [](const ::testing::TestParamInfo<ArrivalCase>& param) { return param.param.name; });

struct TroubleCase {
    const char* name;
    std::string script;
    std::string said;  // after "QMSN bridge: ", once
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class BridgeTroubleTest : public BridgeTest, public ::testing::WithParamInterface<TroubleCase> {};

// A module that fails while it is waited on is told of once, and looked at again; the tool
// never sees a wait come back without a token.
TEST_P(BridgeTroubleTest, IsToldOnceAndOutlived) {
    const TroubleCase& c = GetParam();
    configure("module = " + standard_module() + "\npoll-ms = 10\n");
    Outcome outcome = run_script(c.script);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:BEFORE-TROUBLE-1", "SN:AFTER-TROUBLE-01"}), outcome.out);
    EXPECT_EQ(ready_lines(work + "/SN.csv") + console({"QMSN bridge: " + c.said}), outcome.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeTroubleTest,
    ::testing::Values(
        TroubleCase{"SlotListFailsForAWhile",
                    "slot-events unsupported\ninsert 0 text:BEFORE-TROUBLE-1\n"
                    "slot-list-fails 0x32 20\ninsert 1 text:AFTER-TROUBLE-01\n",
                    "C_GetSlotList returned CKR_DEVICE_REMOVED (0x00000032); looking again after "
                    "pauses growing to 10 ms"},
        TroubleCase{"WaitStopsWorking",
                    "slot-events failing\npresent 0 text:BEFORE-TROUBLE-1\n"
                    "insert 1 text:AFTER-TROUBLE-01\n",
                    "C_WaitForSlotEvent returned CKR_DEVICE_ERROR (0x00000030); starting the "
                    "module again until it waits"}),
    [](const ::testing::TestParamInfo<TroubleCase>& param) { return param.param.name; });

// Two tokens come in before the first backstop look, which finds them both: the first may be
// one put in as the module started, which a wait can miss, and only the second shows the wait
// deaf. The third comes once the bridge has looked sixty times since: the backstop's look and
// 59 more, each at least poll-ms after the one before, so that the half second after which
// the wait is deaf is over, however long the program took to record the first two; it comes
// just after a look and is gone before the next backstop's.
const std::string kDeafWait =
    "slot-events deaf\ninsert 0 text:DEAF-WAIT-TOKEN1\ninsert 1 text:DEAF-WAIT-TOKEN2\n"
    "hold-for-looks 60\ninsert 2 text:DEAF-WAIT-TOKEN3\nhold 2000\nremove 2\n";
const std::vector<std::string> kDeafWaitShown{"SN:DEAF-WAIT-TOKEN1", "SN:DEAF-WAIT-TOKEN2",
                                              "SN:DEAF-WAIT-TOKEN3"};
const std::vector<std::string> kDeafWaitSaid{
    kReady, "QMSN bridge: C_WaitForSlotEvent did not report a token that a look found; looking "
            "every 10 ms besides"};

struct MisbehaviourCase {
    const char* name;
    std::string settings;              // QMSN.conf, after the module and poll-ms = 10
    std::string script;                // the standard module's
    std::vector<std::string> out;      // the console after the banner
    std::vector<std::string> err;      // standard error after the log's line
    size_t tokens;                     // the program ends settleMs after this many
    int settleMs = 1000;
    unsigned syncMs = 0;               // Linux: each of the program's fdatasync takes this long
};

void PrintTo(const MisbehaviourCase& c, std::ostream* os) { *os << c.name; }

class BridgeMisbehaviourTest : public BridgeTest,
                               public ::testing::WithParamInterface<MisbehaviourCase> {};

// Modules as real ones misbehave: each token is still recorded, once, and what went wrong is
// told once.
TEST_P(BridgeMisbehaviourTest, EachTokenIsRecordedOnce) {
    const MisbehaviourCase& c = GetParam();
    configure("module = " + standard_module() + "\npoll-ms = 10\n" + c.settings);
    Launch launch = program_launch(c.script);
    launch.endings = {after_tokens(c.tokens, c.settleMs)};  // a hundred looks more: nothing twice
    if (c.syncMs != 0) {
        launch.env = slow_disk_env(c.syncMs);
    }
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::vector<std::string> out{kBanner};
    std::string records;
    for (const std::string& line : c.out) {
        out.push_back(line);
        if (line.rfind("SN:", 0) == 0) {
            records += record(line.substr(3));
        }
    }
    EXPECT_EQ(console(out), outcome.out);
    EXPECT_EQ(records, read_file(work + "/SN.csv"));
    EXPECT_EQ(log_line(work + "/SN.csv") + console(c.err), outcome.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeMisbehaviourTest,
    ::testing::Values(
        // Its service not up yet: the program's C_Initialize and the bridge's next ones fail.
        MisbehaviourCase{"StartFailsAtFirst", "",
                         "initialize-fails 0x30 3\nslot-events blocking\n"
                         "insert 0 text:AFTER-BAD-START1\n",
                         {"C_Initialize,ERR:0x00000030", "SN:AFTER-BAD-START1"},
                         {"serial_capture: C_Initialize: CKR_DEVICE_ERROR", kReady,
                          "QMSN bridge: C_Initialize returned CKR_DEVICE_ERROR (0x00000030); "
                          "looking again after pauses growing to 10 ms"},
                         1},
        // Finalised under the bridge (by another of its clients, say): started again.
        MisbehaviourCase{"FoundNotInitialized", "",
                         "slot-events unsupported\ninsert 0 text:BEFORE-STOPPING1\n"
                         "uninitialize\ninsert 1 text:AFTER-RESTARTED1\n",
                         {"SN:BEFORE-STOPPING1", "SN:AFTER-RESTARTED1"},
                         {kReady},
                         2},
        // A wait that never reports: the backstop's look finds the first two tokens, and from
        // then on the bridge looks every poll-ms, so that a token there for two seconds,
        // between two backstop looks, is recorded too.
        MisbehaviourCase{"WaitIsDeaf", "backstop-ms = 3000\n", kDeafWait, kDeafWaitShown,
                         kDeafWaitSaid, 3},
        // A backstop look finds a token a moment before the module's wait reports it: the
        // wait is late, not deaf, and nothing says otherwise.
        MisbehaviourCase{"WaitReportsJustAfterABackstopLook", "backstop-ms = 150\n",
                         "slot-events blocking\ninsert-unreported 0 text:FOUND-BEFORE-EVT\n"
                         "event 0 1\ninsert 1 text:REPORTED-IN-TIME\n",
                         {"SN:FOUND-BEFORE-EVT", "SN:REPORTED-IN-TIME"},
                         {kReady},
                         2},
        // A call with CKF_DONT_BLOCK that blocks all the same holds the waiter's thread, never
        // the program's; the flag is given up, said once, and every token still comes.
        MisbehaviourCase{"NonBlockingCallBlocks", "",
                         "slot-events blocking\ndont-block ignored\n"
                         "insert 0 text:WHILE-BLOCKING-1\ninsert 1 text:WHILE-BLOCKING-2\n"
                         "insert 2 text:WHILE-BLOCKING-3\nremove 0\ninsert 0 text:WHILE-BLOCKING-1\n",
                         {"SN:WHILE-BLOCKING-1", "SN:WHILE-BLOCKING-2", "SN:WHILE-BLOCKING-3",
                          "SN:WHILE-BLOCKING-1"},
                         {kReady,
                          "QMSN bridge: " + kFlagGivenUp,
                          "serial_capture: WHILE-BLOCKING-1 already captured in this run (2nd time)"},
                         4},
        // Every second read fails, the program's own first read among them.
        MisbehaviourCase{"ReadsFailNowAndThen", "",
                         "token-info-fails 0x30 2\nslot-events unsupported\n"
                         "insert 0 text:FLAKY-TOKEN-0001\n",
                         {"SN:FLAKY-TOKEN-0001"},
                         {kReady},
                         1},
        // A read that says the token has gone is believed: back, it is a new arrival.
        MisbehaviourCase{"ReadSaysGone", "",
                         "slot-events unsupported\ninsert 0 text:GONE-AND-BACK-01\n"
                         "token-info-fails 0xE0 1 3\n",
                         {"SN:GONE-AND-BACK-01", "SN:GONE-AND-BACK-01"},
                         {kReady,
                          "serial_capture: GONE-AND-BACK-01 already captured in this run (2nd time)"},
                         2}),
    [](const ::testing::TestParamInfo<MisbehaviourCase>& param) { return param.param.name; });

// A loaded disk: the program is back in its wait two seconds after the first token, when the
// wait should have been found deaf long since: it is found so then, and the bridge looks
// every poll-ms from then on.
INSTANTIATE_TEST_SUITE_P(
    Linux, BridgeMisbehaviourTest,
    ::testing::Values(MisbehaviourCase{"WaitIsDeafWhileEachRecordTakesTwoSeconds",
                                       "backstop-ms = 3000\n", kDeafWait,
                                       kDeafWaitShown, kDeafWaitSaid, 3, 3000, 2000}),
    [](const ::testing::TestParamInfo<MisbehaviourCase>& param) { return param.param.name; });

struct HostileCase {
    const char* name;                // what the module did
    std::string settings;            // QMSN.conf, after the module and poll-ms = 10
    std::string script;              // the standard module's
    std::vector<std::string> serials;  // every presentation, in turn, recorded once
    std::vector<std::string> said;   // the bridge's own lines, each once, after "QMSN bridge: "
    int settleMs = 1500;             // how long after the last token the run goes on
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class BridgeHostileModuleTest : public BridgeTest,
                                public ::testing::WithParamInterface<HostileCase> {};

// A module that does what real ones may, in the order that hurts: every presentation is
// recorded once, on the console and in the log, and the bridge says nothing that is not so.
TEST_P(BridgeHostileModuleTest, EveryPresentationIsRecordedOnceAndNothingFalseIsSaid) {
    const HostileCase& c = GetParam();
    configure("module = " + standard_module() + "\npoll-ms = 10\n" + c.settings);
    Launch launch = program_launch(c.script);
    // A while after the last token, long enough for a false second record to show; a bridge
    // that stopped is ended, its records short.
    launch.endings = {after_tokens(c.serials.size(), c.settleMs), run_for(12000)};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", c.serials);
    // The program's lines and the bridge's come in an order of their own.
    std::vector<std::string> bridgeSaid;
    std::vector<std::string> programSaid;
    for (const std::string& line : lines_of(outcome.err, console_end())) {
        (line.rfind("QMSN bridge: ", 0) == 0 ? bridgeSaid : programSaid).push_back(line);
    }
    std::vector<std::string> said;
    for (const std::string& line : c.said) {
        said.push_back("QMSN bridge: " + line);
    }
    EXPECT_EQ(said, bridgeSaid);
    std::vector<std::string> expected = lines_of(ready_lines(work + "/SN.csv"), console_end());
    for (const std::string& line : repeats_of(c.serials)) {
        expected.push_back(line);
    }
    EXPECT_EQ(expected, programSaid);
    // A module started without OS locking is called by one thread at a time.
    EXPECT_EQ(outcome.trace.end(),
              std::find(outcome.trace.begin(), outcome.trace.end(), "calls at once"));
}

const std::string kQueuedOutAndBackIn =
    "remove 0\ninsert 0 text:QUEUED-0\nremove 1\ninsert 1 text:QUEUED-1\n"
    "remove 2\ninsert 2 text:QUEUED-2\nremove 3\ninsert 3 text:QUEUED-3\n"
    "remove 4\ninsert 4 text:QUEUED-4\n";
const std::vector<std::string> kQueued{"QUEUED-0        ", "QUEUED-1        ", "QUEUED-2        ",
                                       "QUEUED-3        ", "QUEUED-4        "};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const std::string kNoOsLocking =
    "C_Initialize returned CKR_CANT_LOCK (0x0000000A) to CKF_OS_LOCKING_OK; started without it, "
    "the module is called by one thread at a time: looking every 10 ms, not waiting on it";

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeHostileModuleTest,
    ::testing::Values(
        // A swap reported with one event (B1 out, B2 in); then, while A1 is read slowly in
        // the slot after, B3 swapped in for B2 (its slot read already), taken out 2 s later.
        HostileCase{"SwapReportedWithOneEventThenAnotherWhileATokenReadsSlowly", "",
                    "slot-events blocking\ninsert 0 text:SWAP-B1\ninsert 0 text:SWAP-B2\n"
                    "slow-read 1 300\ninsert 1 text:SLOW-A1\ninsert 0 text:SWAP-B3\n"
                    "hold 2000\nremove 0\n",
                    {"SWAP-B1         ", "SWAP-B2         ", "SLOW-A1         ",
                     "SWAP-B3         "},
                    {}},
        // Put in as the module started, its word two and a half seconds late: the look a
        // second after the first finds it, and the late word is the change already taken.
        HostileCase{"TokenPutInAsTheModuleStartedReportedLate", "",
                    "slot-events blocking\ninsert-unreported 0 text:LATE-REPORTED-01\n"
                    "hold 2500\nevent 0 1\n",
                    {"LATE-REPORTED-01"},
                    {},
                    3000},
        HostileCase{"TokenSwappedInWhileAnotherReadsSlowly", "",
                    "slot-events blocking\ninsert 0 text:SWAP-B2\n"
                    "slow-read 1 300\ninsert 1 text:SLOW-A1\ninsert 0 text:SWAP-B3\n"
                    "hold 2000\nremove 0\n",
                    {"SWAP-B2         ", "SLOW-A1         ", "SWAP-B3         "},
                    {}},
        // Personalised in place (C_InitToken): a new label, the serial kept, no event; a
        // backstop look sees the new label.
        HostileCase{"LabelChangedInPlaceWhileTheTokenStays", "backstop-ms = 150\n",
                    "slot-events blocking\ninsert 0 text:PERSONALISED-01\n"
                    "relabel 0 After C_InitToken\nhold 600\ninsert 1 text:AFTER-RELABEL-01\n",
                    {"PERSONALISED-01 ", "AFTER-RELABEL-01"},
                    {}},
        HostileCase{"LabelChangedInPlaceModuleStartedAtEachLook", "rescan = reinitialize\n",
                    "slot-events unsupported\ninsert 0 text:PERSONALISED-02\n"
                    "relabel 0 After C_InitToken\nhold 300\ninsert 1 text:AFTER-RELABEL-02\n",
                    {"PERSONALISED-02 ", "AFTER-RELABEL-02"},
                    {}},
        // Five tokens out and back in at once, its first call without blocking slow once
        // while their events are queued; then one out for 0.2 s and back.
        HostileCase{"NonBlockingCallSlowOnceWhileEventsAreQueued", "",
                    "slot-events blocking\ninsert 0 text:QUEUED-0\ninsert 1 text:QUEUED-1\n"
                    "insert 2 text:QUEUED-2\ninsert 3 text:QUEUED-3\ninsert 4 text:QUEUED-4\n"
                    "together 10\nslow-dont-block 60\n" + kQueuedOutAndBackIn +
                    "remove 0\nhold 200\ninsert 0 text:QUEUED-0\n",
                    joined({kQueued, kQueued, {"QUEUED-0        "}}),
                    {}},
        // Three times, two tokens in at once, the call with the flag after the wait's event
        // slow once; each ask's first call with the flag answered CKR_NO_EVENT at once, which
        // no module that treats the flag as a plain wait does: it does not block.
        HostileCase{"NonBlockingCallSlowAfterEachWaitThoughItsFirstAnsweredAtOnce", "",
                    "slot-events blocking\n"
                    "slow-dont-block 60\ntogether 2\ninsert 0 text:SLOW-BEHIND-0\n"
                    "insert 1 text:SLOW-BEHIND-1\n"
                    "slow-dont-block 60\ntogether 2\ninsert 2 text:SLOW-BEHIND-2\n"
                    "insert 3 text:SLOW-BEHIND-3\n"
                    "slow-dont-block 60\ntogether 2\ninsert 4 text:SLOW-BEHIND-4\n"
                    "insert 5 text:SLOW-BEHIND-5\n",
                    {"SLOW-BEHIND-0   ", "SLOW-BEHIND-1   ", "SLOW-BEHIND-2   ",
                     "SLOW-BEHIND-3   ", "SLOW-BEHIND-4   ", "SLOW-BEHIND-5   "},
                    {}},
        // Three times in a row a token is put in while the look reads another slowly, and the
        // next ask's first call with the flag is slow once, bringing that token's event: the
        // module answers every other call with the flag at once, and never blocks in one. To
        // the bridge this looks as a module that blocks does, its event coming after the ask:
        // it gives the flag up, says only what it saw, and every token is still recorded.
        HostileCase{"NonBlockingCallSlowThreeAsksInARowEachWithATokenPutInDuringALook", "",
                    "slot-events blocking\nslow-read 0 100\ninsert 0 text:SOMETIMES-00000\n"
                    "slow-dont-block 60\nslow-read 1 100\ninsert 1 text:SOMETIMES-00001\n"
                    "slow-dont-block 60\nslow-read 2 100\ninsert 2 text:SOMETIMES-00002\n"
                    "slow-dont-block 60\ninsert 3 text:SOMETIMES-00003\nhold 500\n"
                    "insert 4 text:SOMETIMES-00004\n",
                    {"SOMETIMES-00000 ", "SOMETIMES-00001 ", "SOMETIMES-00002 ",
                     "SOMETIMES-00003 ", "SOMETIMES-00004 "},
                    {kFlagGivenUp}},
        // Slot ids moved at each listing, and a token out and back in with both words at
        // once: they name its slot of the last listing, where it no longer is.
        HostileCase{"SlotIdsMoveAtEachListingOutAndBackInWithBothWordsAtOnce", "",
                    "insert 0 text:MOVING-PA\ninsert 1 text:MOVING-PB\nslot-ids move\n"
                    "slot-events blocking\ntogether 2\nremove 1\ninsert 1 text:MOVING-PB\n"
                    "insert 2 text:MOVING-PC\n",
                    {"MOVING-PA       ", "MOVING-PB       ", "MOVING-PB       ",
                     "MOVING-PC       "},
                    {}},
        // Out and back in at once, the second of its two words only after another slot's
        // arrival was looked at.
        HostileCase{"OutAndBackInWhoseSecondWordComesAfterAnotherSlotsLook", "",
                    "slot-events blocking\ninsert 0 text:PAIR-A1\ntogether 2\nremove 0\n"
                    "insert-unreported 0 text:PAIR-A1\ninsert 1 text:PAIR-B1\nevent 0 1\n"
                    "insert 2 text:PAIR-C1\n",
                    {"PAIR-A1         ", "PAIR-A1         ", "PAIR-B1         ",
                     "PAIR-C1         "},
                    {}},
        // Started again at each look, and its C_Finalize never returns: capture goes on with
        // the module as it is, said once.
        HostileCase{"FinalizeNeverReturns", "rescan = reinitialize\n",
                    "slot-events blocking\nfinalize hangs\ninsert 0 text:BEFORE-THE-HANG1\n"
                    "insert 1 text:AFTER-THE-HANG01\ninsert 2 text:AFTER-THE-HANG02\n"
                    "remove 0\ninsert 0 text:BEFORE-THE-HANG1\n",
                    {"BEFORE-THE-HANG1", "AFTER-THE-HANG01", "AFTER-THE-HANG02",
                     "BEFORE-THE-HANG1"},
                    {"C_Finalize has not returned after 2000 ms; going on with the module as it "
                     "is, and starting it again only once it returns"}},
        // Started again at an idle backstop look, its wait goes on past C_Finalize and names
        // a token in for a second, well between two backstop looks.
        HostileCase{"WaitOutlivesFinalizeAndReportsAfterTheRestart",
                    "rescan = reinitialize\nbackstop-ms = 3000\n",
                    "slot-events blocking\nfinalize leaves-waits\ninsert 0 text:BEFORE-RESTART-1\n"
                    "hold 3500\ninsert 1 text:IN-FOR-A-SECOND1\nhold 1000\nremove 1\n",
                    {"BEFORE-RESTART-1", "IN-FOR-A-SECOND1"},
                    {}},
        // Started again at every idle backstop look, its wait goes on past C_Finalize and
        // brings each new start's report of the token that stayed.
        HostileCase{"WaitOutlivesFinalizeAndBringsEachStartsReportOfATokenThatStayed",
                    "rescan = reinitialize\nbackstop-ms = 500\n",
                    "slot-events blocking\nfinalize leaves-waits\nstart-events tokens\n"
                    "insert 0 text:STAYED-ACROSS-01\nhold 3000\ninsert 1 text:AFTER-RESTARTS01\n",
                    {"STAYED-ACROSS-01", "AFTER-RESTARTS01"},
                    {},
                    2500},
        // There at start, no event says so; each goes out and comes back in.
        HostileCase{"TokensPresentAtStartWithNoStartEventGoOutAndBackIn", "",
                    "present 0 text:THERE-AT-START-1\npresent 1 text:THERE-AT-START-2\n"
                    "slot-events blocking\nremove 0\ninsert 0 text:THERE-AT-START-1\n"
                    "remove 1\ninsert 1 text:THERE-AT-START-2\ninsert 2 text:LATER-IN-SLOT-2\n",
                    {"THERE-AT-START-1", "THERE-AT-START-2", "THERE-AT-START-1",
                     "THERE-AT-START-2", "LATER-IN-SLOT-2 "},
                    {}},
        HostileCase{"TokensPresentAtStartWithNoStartEventOutAndBackInAtOnce", "",
                    "present 0 text:THERE-AT-START-1\nslot-events blocking\n"
                    "together 2\nremove 0\ninsert 0 text:THERE-AT-START-1\n"
                    "insert 2 text:LATER-IN-SLOT-2\n",
                    {"THERE-AT-START-1", "THERE-AT-START-1", "LATER-IN-SLOT-2 "},
                    {}},
        // C_Initialize refuses OS locking: started without it, called by one thread at a
        // time, with the module started again at each look too.
        HostileCase{"InitializeCannotLockWithOsLockingOk", "",
                    "os-locking refused\nslot-events no-event\ninsert 0 text:WITHOUT-LOCKING1\n"
                    "insert 1 text:WITHOUT-LOCKING2\nremove 0\ninsert 0 text:WITHOUT-LOCKING1\n",
                    {"WITHOUT-LOCKING1", "WITHOUT-LOCKING2", "WITHOUT-LOCKING1"},
                    {kNoOsLocking}},
        // The same with a wait that blocks: never waited on, as a blocked wait is a call
        // under way while the program's thread looks.
        HostileCase{"InitializeCannotLockWithOsLockingOkWaitWouldBlock", "backstop-ms = 100\n",
                    "os-locking refused\nslot-events blocking\npresent 0 text:THERE-AT-START-1\n",
                    {"THERE-AT-START-1"},
                    {kNoOsLocking}},
        // Its C_Finalize never returns: while it is under way, it is called no more.
        HostileCase{"InitializeCannotLockWithOsLockingOkFinalizeNeverReturns",
                    "rescan = reinitialize\n",
                    "os-locking refused\nfinalize hangs\nslot-events unsupported\n"
                    "present 0 text:THERE-AT-START-1\n",
                    {"THERE-AT-START-1"},
                    {kNoOsLocking,
                     "C_Finalize has not returned after 2000 ms; the module, started without OS "
                     "locking, is not called again until it returns"},
                    3500},
        HostileCase{"InitializeCannotLockWithOsLockingOkStartedAtEachLook",
                    "rescan = reinitialize\n",
                    "os-locking refused\nslot-events unsupported\ninsert 0 text:WITHOUT-LOCKING1\n"
                    "insert 1 text:WITHOUT-LOCKING2\nremove 0\ninsert 0 text:WITHOUT-LOCKING1\n",
                    {"WITHOUT-LOCKING1", "WITHOUT-LOCKING2", "WITHOUT-LOCKING1"},
                    {kNoOsLocking}}),
    [](const ::testing::TestParamInfo<HostileCase>& param) { return param.param.name; });

struct CoreCase {
    const char* name;
    std::string settings;  // QMSN.conf, after the module; the default poll-ms, 500
    std::string script;    // the standard module's
    std::string serial;    // the one token recorded; measured from its line
    std::string said;      // after "QMSN bridge: ", once
};

void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

class BridgeCoreTest : public BridgeTest, public ::testing::WithParamInterface<CoreCase> {};

// A module gone wrong so that every call answers at once is told of once, and then the bridge
// pauses between its calls, costing no core.
TEST_P(BridgeCoreTest, ModuleAnsweringAtOnceCostsNoCore) {
    const CoreCase& c = GetParam();
    configure("module = " + standard_module() + "\n" + c.settings);
    Launch launch = program_launch(c.script);
    launch.trace = false;
    launch.endings = {cpu_for("SN:" + c.serial, 3000)};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:" + c.serial}), outcome.out);
    EXPECT_EQ(ready_lines(work + "/SN.csv") + console({"QMSN bridge: " + c.said}), outcome.err);
    expect_at_most_a_percent(outcome, on_windows() ? 10 : 1, c.name);
}

const std::string kDoesNotWait =
    "C_WaitForSlotEvent returned CKR_OK 5 times in a row at once, with nothing changed; looking "
    "every 500 ms instead, and waiting on it again in a minute";

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeCoreTest,
    ::testing::Values(
        // A wait that answers CKR_OK at once, for ever, is no wait.
        CoreCase{"WaitThatAnswersAtOnce", "", "slot-events at-once\ninsert 0 text:AT-ONCE-TOKEN-01\n",
                 "AT-ONCE-TOKEN-01", kDoesNotWait},
        // The same with the module started again at each look, which may report each token
        // it holds once: its answers are no arrival all the same.
        CoreCase{"WaitThatAnswersAtOnceReinitialized", "rescan = reinitialize\n",
                 "slot-events at-once\ninsert 0 text:AT-ONCE-TOKEN-02\n", "AT-ONCE-TOKEN-02",
                 kDoesNotWait},
        // The same with slots numbered afresh at each listing: the tokens are the same ones.
        CoreCase{"WaitThatAnswersAtOnceSlotIdsMove", "",
                 "slot-events at-once\nslot-ids move\ninsert 0 text:AT-ONCE-TOKEN-03\n",
                 "AT-ONCE-TOKEN-03", kDoesNotWait},
        // The slot list fails too: every failed look pauses, the pauses growing to poll-ms.
        CoreCase{"FailingLooks", "",
                 "slot-events at-once\ninsert 0 text:BEFORE-FAILING-1\n"
                 "slot-list-fails 0x32 4000000000\n",
                 "BEFORE-FAILING-1",
                 "C_GetSlotList returned CKR_DEVICE_REMOVED (0x00000032); looking again after "
                 "pauses growing to 500 ms"}),
    [](const ::testing::TestParamInfo<CoreCase>& param) { return param.param.name; });

// Between its looks the bridge sleeps: a module that cannot wait costs next to nothing.
TEST_F(BridgeTest, WaitingCostsNoCore) {
    configure("module = " + standard_module() + "\n");  // the default poll-ms, 500
    Launch launch = program_launch("slot-events unsupported\n");
    launch.trace = false;
    launch.endings = {cpu_for(kBanner, 3000)};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    // Measured from the banner: the module's loading is a few ticks under Wine.
    expect_at_most_a_percent(outcome, on_windows() ? 10 : 1,
                             "the bridge waiting on a module that cannot wait");
}

TEST_F(BridgeTest, ConfigurationNamedByTheEnvironment) {
    std::string elsewhere = scratch + "/elsewhere.conf";
    write_file(elsewhere, "module = " + standard_module() + "\npoll-ms = 10\n");
    Launch launch = program_launch("slot-events unsupported\ninsert 0 text:FROM-ELSEWHERE-1\n");
    launch.env = {"QMSN_CONF=" + native_path(elsewhere)};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("FROM-ELSEWHERE-1"), read_file(work + "/SN.csv"));
}

// A folder named as the configuration: its read fails, and the words say so, with the code
// (Windows refuses to open one), not that the file sets no module.
TEST_F(BridgeTest, ConfigurationNamedByTheEnvironmentThatIsAFolder) {
    std::string folder = scratch + "/a-folder.conf";
    std::filesystem::create_directory(folder);
    Launch launch = program_launch("");
    launch.env = {"QMSN_CONF=" + native_path(folder)};
    Outcome outcome = run(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    std::string words =
        on_windows() ? "Permission denied" : "read failed: Is a directory (errno 21)";
    EXPECT_EQ(log_line(work + "/SN.csv") +
                  console({"QMSN bridge: " + native_path(folder) + ": " + words,
                           "serial_capture: C_GetFunctionList: the module gave no function list"}),
              outcome.err);
    EXPECT_TRUE(files_in(work).empty());
}

// The trace of the bridge's decisions is off unless QMSN.conf names its file; named, each
// run appends to it, every line timed, each look with its tokens and each arrival handed out.
TEST_F(BridgeTest, TraceOfDecisionsOnlyWhenNamedAndAppended) {
    // SoftHSM2's free slot first: a serial of zero bytes, never recorded, traced in hex.
    const std::string script = "slot-events blocking\ninsert 1 hex:00000000000000000000000000000000\n"
                               "insert 0 text:TRACED-TOKEN-001\n";
    configure("module = " + standard_module() + "\npoll-ms = 10\n");
    std::vector<std::string> before = files_in(bin);
    Outcome untraced = run_script(script);
    ASSERT_FALSE(untraced.timedOut);
    EXPECT_EQ(before, files_in(bin));  // no trace unless asked for

    // A relative path is taken from the configuration's folder.
    configure("module = " + standard_module() + "\npoll-ms = 10\ntrace = bridge-trace.txt\n");
    for (int run = 1; run <= 2; ++run) {
        std::filesystem::remove(work + "/SN.csv");
        Outcome outcome = run_script(script);
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(record("TRACED-TOKEN-001"), read_file(work + "/SN.csv"));
        EXPECT_EQ(ready_lines(work + "/SN.csv"), outcome.err);
    }
    std::string trace = read_file(bin + "/bridge-trace.txt");
    EXPECT_EQ(2u, count_of(trace, "trace of the QMSN bridge, started ")) << trace;
    EXPECT_EQ(2u, count_of(trace, "look: slot 0 \"TRACED-TOKEN-001\" label \"Stand-in token"))
        << trace;
    EXPECT_EQ(2u, count_of(trace, "arrival handed out: slot 0")) << trace;
    EXPECT_EQ(2u, count_of(trace, ", slot 1 hex:00000000000000000000000000000000 label \"Stand-in"))
        << trace;
    EXPECT_NE(std::string::npos, trace.find("waiter: CKF_DONT_BLOCK")) << trace;
    for (const std::string& line : lines_of(trace, "\n")) {
        EXPECT_TRUE(std::regex_match(line, std::regex(" *[0-9]+\\.[0-9]{3} .+"))) << line;
    }
    if (!on_windows()) {
        namespace fs = std::filesystem;
        EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
                  fs::status(bin + "/bridge-trace.txt").permissions() & fs::perms::all);
    }
}

// A link planted where the trace is to be is not followed: the trace is left out, said once,
// and capture goes on.
class LinuxBridgeTest : public BridgeTest {};

TEST_F(LinuxBridgeTest, TraceNeverFollowsALinkAtItsPath) {
    const std::string elsewhere = scratch + "/elsewhere.txt";
    std::filesystem::create_symlink(elsewhere, bin + "/bridge-trace.txt");
    configure("module = " + standard_module() + "\npoll-ms = 10\ntrace = bridge-trace.txt\n");
    Outcome outcome = run_script("slot-events blocking\ninsert 0 text:TRACED-TOKEN-002\n");
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_FALSE(exists(elsewhere));
    EXPECT_EQ(record("TRACED-TOKEN-002"), read_file(work + "/SN.csv"));
    EXPECT_EQ(log_line(work + "/SN.csv") +
                  console({"QMSN bridge: trace " + bin + "/bridge-trace.txt: Too many levels of "
                           "symbolic links; going on without a trace",
                           kReady}),
              outcome.err);
}

// Two tokens found at one look, handed out one per wait: the second is read by the program
// only once the first one's record is written. Here that write waits for another bench's
// turn on the log, and meanwhile the second token is swapped for a third (the module's wait
// deaf, so that the swap comes in its own time). The token the look found is the one
// presented: each of the three is recorded once, and none is said to be there twice.
TEST_F(LinuxBridgeTest, TokenSwappedWhileTheRecordBeforeItWaitsForItsTurnIsEachRecordedOnce) {
    const std::string log = work + "/SN.csv";
    int holder = hold_instances_turn(log);
    ASSERT_LE(0, holder);
    configure("module = " + standard_module() + "\npoll-ms = 10\nbackstop-ms = 100\n");
    Launch launch = program_launch(
        "slot-events deaf\ntogether 2\ninsert 0 text:TURN-SWAP-A-0001\n"
        "insert 1 text:TURN-SWAP-B-0001\nhold 600\ninsert 1 text:TURN-SWAP-C-0001\n");
    // The other bench lets go of its turn well after the swap.
    let_go_of_turn_at(&launch, 1500, &holder);
    launch.endings = {after_tokens(3, 1500), run_for(12000)};
    Outcome outcome = run(launch);
    let_go_of_turn(&holder);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, log, {"TURN-SWAP-A-0001", "TURN-SWAP-B-0001", "TURN-SWAP-C-0001"});
    EXPECT_EQ(std::string::npos, outcome.err.find("already captured")) << outcome.err;
}

// A restart's C_Finalize that takes longer than the bridge waits for it (here a minute, well
// past the run; it stops the module as it begins): the bridge goes on with the module as it
// is, and starts it again only once that call has returned, as it says. The module is started
// once in the run, by the program. (The token is not asked for: the module cannot be read
// before that C_Finalize has returned.)
TEST_F(BridgeTest, ModuleIsNotStartedAgainWhileItsFinalizeIsUnderWay) {
    configure("module = " + standard_module() + "\npoll-ms = 10\nrescan = reinitialize\n");
    Launch launch = program_launch(
        "slot-events blocking\nfinalize-lingers 60000\ninsert 0 text:BEFORE-LINGERING\n");
    launch.endings = {run_for(5000)};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(1u, count_of(outcome.err, "QMSN bridge: C_Finalize has not returned after 2000 ms; "
                                        "going on with the module as it is, and starting it "
                                        "again only once it returns"))
        << outcome.err;
    std::vector<std::string> starts;
    for (const std::string& call : outcome.trace) {
        if (call.rfind("C_Initialize", 0) == 0 || call == "C_Finalize") {
            starts.push_back(call);
        }
    }
    // The program's start, then the restart's C_Finalize that has not returned.
    EXPECT_EQ((std::vector<std::string>{"C_Initialize os-locking", "C_Finalize"}), starts);
}

struct ConfigErrorCase {
    const char* name;
    std::string conf;           // "none": no file at all; "{standard}" is the module's path
    std::string linuxError;     // after "QMSN bridge: "
    std::string windowsError = "";  // empty: the same as on Linux
};

void PrintTo(const ConfigErrorCase& c, std::ostream* os) { *os << c.name; }

class BridgeConfigErrorTest : public BridgeTest,
                              public ::testing::WithParamInterface<ConfigErrorCase> {};

// Nothing is guessed: one line that names the file, the line or the module, and the tool
// ends as it does for a module without a function list.
TEST_P(BridgeConfigErrorTest, SaysWhatIsWrongAndTheToolEnds) {
    const ConfigErrorCase& c = GetParam();
    std::string conf = native_path(bin + "/QMSN.conf");
    if (c.conf != "none") {
        std::string text = c.conf;
        size_t at = text.find("{standard}");
        if (at != std::string::npos) {
            text.replace(at, 10, standard_module());
        }
        configure(text);
    }
    Outcome outcome = run_script("");
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    std::vector<std::string> out = lines_of(outcome.out, console_end());
    ASSERT_EQ(2u, out.size()) << outcome.out;
    EXPECT_EQ(0u, out[1].rfind("cryptokiFunc is NULL,ERR:0x", 0)) << out[1];
    std::string error = on_windows() && !c.windowsError.empty() ? c.windowsError : c.linuxError;
    for (const std::string& name : {std::string("{conf}"), std::string("{standard}")}) {
        const std::string value = name == "{conf}" ? conf : standard_module();
        for (size_t at = error.find(name); at != std::string::npos; at = error.find(name, at)) {
            error.replace(at, name.size(), value);
            at += value.size();
        }
    }
    EXPECT_EQ(log_line(work + "/SN.csv") +
                  console({"QMSN bridge: " + error,
                           "serial_capture: C_GetFunctionList: the module gave no function list"}),
              outcome.err);
    EXPECT_TRUE(files_in(work).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeConfigErrorTest,
    ::testing::Values(
        ConfigErrorCase{"NoFile", "none", "{conf}: No such file or directory"},
        ConfigErrorCase{"NoModuleSet", "# nothing but a comment\npoll-ms = 10\n",
                        "{conf}: module is not set"},
        ConfigErrorCase{"UnknownKey", "module = {standard}\ncolour = red\n",
                        "{conf}: line 2: unknown key \"colour\""},
        ConfigErrorCase{"NotKeyAndValue", "module {standard}\n",
                        "{conf}: line 1: \"module {standard}\" is not key = value"},
        ConfigErrorCase{"SetTwice", "module = {standard}\nmodule = {standard}\n",
                        "{conf}: line 2: \"module\" is set twice"},
        ConfigErrorCase{"PollOfZero", "module = {standard}\npoll-ms = 0\n",
                        "{conf}: line 2: poll-ms is a number of milliseconds, 1 to 60000"},
        ConfigErrorCase{"BadRescan", "module = {standard}\nrescan = sometimes\n",
                        "{conf}: line 2: rescan is list or reinitialize, not \"sometimes\""},
        ConfigErrorCase{"BadTokensAtStart", "module = {standard}\ntokens-at-start = maybe\n",
                        "{conf}: line 2: tokens-at-start is record or skip, not \"maybe\""},
        // Notepad's "Unicode": read as bytes, every key would be cut at its first letter.
        ConfigErrorCase{"SavedAsUtf16",
                        std::string("\xFF\xFEm\0o\0d\0u\0l\0e\0 \0=\0 \0a\0\r\0\n\0", 26),
                        "{conf}: saved as UTF-16 (Notepad's \"Unicode\"): save it as UTF-8 or "
                        "ANSI"},
        // The path before the NUL is a module that loads: it must not be what is loaded.
        ConfigErrorCase{"NulByteInTheModulesPath",
                        "poll-ms = 10\nmodule = {standard}" + std::string(1, '\0') + ".gone\n",
                        "{conf}: line 2: holds a NUL byte, which no key or value may"},
        ConfigErrorCase{"ModuleMissing", "module = {standard}.gone\n",
                        "{standard}.gone: cannot open shared object file: No such file or "
                        "directory",
                        "{standard}.gone: Module not found. (126)"}),
    [](const ::testing::TestParamInfo<ConfigErrorCase>& param) { return param.param.name; });

// A relative module is beside the configuration file, wherever the tool was started from;
// the same path from the current directory is never tried.
TEST_F(BridgeTest, RelativeModuleIsTakenFromTheConfigurationsFolder) {
    namespace fs = std::filesystem;
    std::string relative = std::string("vendor") + native_separator() + standard_file();
    configure("module = " + relative + "\npoll-ms = 10\n");
    fs::create_directories(bin + "/vendor");
    fs::copy_file(scratch + "/standard/" + standard_file(), bin + "/vendor/" + standard_file());
    Outcome found = run_script("slot-events unsupported\ninsert 0 text:RELATIVE-MODULE1\n");
    ASSERT_FALSE(found.timedOut);
    EXPECT_EQ(record("RELATIVE-MODULE1"), read_file(work + "/SN.csv"));

    fs::rename(bin + "/vendor", work + "/vendor");
    fs::remove(work + "/SN.csv");
    Outcome missing = run_script("");
    ASSERT_TRUE(missing.exited);
    EXPECT_EQ(1, missing.status);
    std::string where = native_path(bin + "/") + relative;
    EXPECT_EQ(0u, missing.err.find(log_line(work + "/SN.csv") + "QMSN bridge: " + where + ": "))
        << missing.err;
}

// A module in a folder with a non-ASCII name, the configuration saved by Notepad as UTF-8
// with its byte order mark, or (Windows) by an older editor in the ANSI code page.
TEST_F(BridgeTest, NonAsciiModulePath) {
    namespace fs = std::filesystem;
    const std::string folder = scratch + "/Pr\xC3\xBC" "fung";
    fs::create_directories(folder);
    fs::copy_file(scratch + "/standard/" + standard_file(), folder + "/" + standard_file());
    const std::string utf8 = native_path(folder + "/" + standard_file());
    std::vector<std::string> configurations{"\xEF\xBB\xBFmodule = " + utf8 + "\r\n"};
    if (on_windows()) {
        // Windows-1252, Wine's ANSI code page here: u with diaeresis is one byte, 0xFC.
        std::string ansi = utf8;
        ansi.replace(ansi.find("\xC3\xBC"), 2, "\xFC");
        configurations.push_back("module = " + ansi + "\r\n");
    }
    for (const std::string& text : configurations) {
        configure(text + "poll-ms = 10\r\n");
        fs::remove(work + "/SN.csv");
        Outcome outcome = run_script("slot-events unsupported\ninsert 0 text:NON-ASCII-PATH-1\n");
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(record("NON-ASCII-PATH-1"), read_file(work + "/SN.csv")) << text << outcome.err;
    }
}

// Windows: the module's own DLLs are found beside it, never in the current directory,
// where the log is written and anyone may leave a file.
class WindowsBridgeTest : public BridgeTest {};

TEST_F(WindowsBridgeTest, ModulesDependencyOnlyBesideTheModule) {
    namespace fs = std::filesystem;
    const std::string from = target.variants + "/with_dependency/";
    fs::create_directories(scratch + "/vendor");
    fs::copy_file(from + "dependent_module.dll", scratch + "/vendor/dependent_module.dll");
    configure("module = " + native_path(scratch + "/vendor/dependent_module.dll") + "\n");
    Launch launch = program_launch();
    launch.trace = false;
    launch.endings = {run_for(3000)};

    // Planted in the current directory only: the module does not load.
    fs::copy_file(from + "module_helper.dll", work + "/module_helper.dll");
    Outcome planted = run(launch);
    ASSERT_TRUE(planted.exited);
    EXPECT_EQ(1, planted.status);
    EXPECT_EQ(log_line(work + "/SN.csv") +
                  console({"QMSN bridge: " + native_path(scratch + "/vendor/dependent_module.dll") +
                               ": Module not found. (126)",
                           "serial_capture: C_GetFunctionList: the module gave no function list"}),
              planted.err);

    // Beside the module: it loads, and the tool waits for tokens without a word.
    fs::remove(work + "/module_helper.dll");
    fs::copy_file(from + "module_helper.dll", scratch + "/vendor/module_helper.dll");
    Outcome beside = run(launch);
    EXPECT_FALSE(beside.exited);
    EXPECT_EQ(console({kBanner}), beside.out);
    EXPECT_EQ(ready_lines(work + "/SN.csv"), beside.err);
}

// SoftHSM2 (a Linux module here), a real standard module, which sees tokens made meanwhile
// only when it starts.
class LinuxSoftHsmTest : public BridgeTest {
protected:
    void SetUp() override {
        if (!exists(kSoftHsm) || std::system("command -v softhsm2-util >/dev/null") != 0 ||
            std::system("command -v pkcs11-tool >/dev/null") != 0) {
            GTEST_SKIP() << "needs Debian's softhsm2 and opensc (.ci/run installs them)";
        }
        BridgeTest::SetUp();
        std::filesystem::create_directories(scratch + "/tokens");
        softHsmConf = scratch + "/softhsm2.conf";
        write_file(softHsmConf, "directories.tokendir = " + scratch +
                                    "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
    }

    void softhsm(const std::string& arguments) {
        bool deletes = arguments.rfind("--delete-token", 0) == 0;
        std::string command = "SOFTHSM2_CONF='" + softHsmConf + "' softhsm2-util " + arguments +
                              (deletes ? "" : " --so-pin 12345678 --pin 1234") + " >/dev/null 2>&1";
        // softhsm2-util now and then finds no token by its label while the running program's
        // SoftHSM2 reads the token store ("Could not find a token", once in a loaded run): a
        // delete is tried a few times, a moment apart (a token made twice would be a fault).
        int status = std::system(command.c_str());
        for (int tries = 1; deletes && status != 0 && tries < 5; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            status = std::system(command.c_str());
        }
        ASSERT_EQ(0, status) << command;
    }

    void make_token(const std::string& label) { softhsm("--init-token --free --label " + label); }

    // Label and serial of each token, as pkcs11-tool lists them.
    std::map<std::string, std::string> serials() {
        std::string command = "SOFTHSM2_CONF='" + softHsmConf + "' pkcs11-tool --module " +
                              kSoftHsm + " -L 2>/dev/null";
        int status = 0;
        std::string listing = command_output(command, &status);
        std::map<std::string, std::string> found;
        std::regex token("token label +: (\\S+)\\s+token manufacturer[^\\n]*\\n(?:[^\\n]*\\n)*?"
                         " *serial num +: (\\S+)");
        for (std::sregex_iterator it(listing.begin(), listing.end(), token), end; it != end;
             ++it) {
            found[(*it)[1]] = (*it)[2];
        }
        return found;
    }

    // Ends a while after `tokens` tokens: a few more looks, and nothing is recorded twice.
    Launch capture(const std::string& settings, size_t tokens) {
        configure("module = " + std::string(kSoftHsm) +
                  "\npoll-ms = 100\nrescan = reinitialize\n" + settings);
        Launch launch = program_launch();
        launch.trace = false;
        launch.env = {"SOFTHSM2_CONF=" + softHsmConf};
        launch.endings = {after_tokens(tokens, 600)};
        return launch;
    }

    // The same behind p11-kit's proxy, with only SoftHSM2 behind it: the other modules
    // registered on this machine are left out through the user's p11-kit settings. A launch
    // without a program when the proxy is not here.
    Launch behind_proxy(size_t tokens) {
        const std::string proxy = "/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so";
        if (!exists(proxy) || !exists("/usr/share/p11-kit/modules/softhsm2.module")) {
            return Launch{};
        }
        const std::string home = scratch + "/home";
        std::filesystem::create_directories(home + "/.config/pkcs11/modules");
        for (const auto& entry :
             std::filesystem::directory_iterator("/usr/share/p11-kit/modules")) {
            std::string name = entry.path().filename().string();
            if (name != "softhsm2.module") {
                write_file(home + "/.config/pkcs11/modules/" + name,
                           "disable-in: p11-kit-proxy\n");
            }
        }
        configure("module = " + proxy + "\npoll-ms = 100\nrescan = reinitialize\n");
        Launch launch = program_launch();
        launch.trace = false;
        launch.env = {"SOFTHSM2_CONF=" + softHsmConf, "HOME=" + home};
        launch.endings = {after_tokens(tokens, 1000)};  // several looks more: nothing twice
        return launch;
    }

    static constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
    std::string softHsmConf;
};

TEST_F(LinuxSoftHsmTest, TokensMadeWhileRunningAreRecordedEachOnce) {
    make_token("first");
    std::string first = serials()["first"];
    ASSERT_EQ(16u, first.size());
    Launch launch = capture("", 4);
    launch.afterTokens = {[&] { make_token("second"); }, [&] { make_token("third"); },
                          [&] {
                              softhsm("--delete-token --token first");
                              make_token("fourth");
                          }};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    std::map<std::string, std::string> now = serials();
    ASSERT_EQ(0u, now.count("first"));
    EXPECT_EQ(record(first) + record(now["second"]) + record(now["third"]) +
                  record(now["fourth"]),
              read_file(work + "/SN.csv"));
    EXPECT_EQ(console({kBanner, "SN:" + first, "SN:" + now["second"], "SN:" + now["third"],
                       "SN:" + now["fourth"]}),
              outcome.out);
}

// Behind p11-kit's proxy (how Debian registers SoftHSM2), whose slots are numbered afresh at
// each start: a token made moves the slots of those made before it, and each is still
// recorded once.
TEST_F(LinuxSoftHsmTest, BehindP11KitsProxyEachTokenMadeIsRecordedOnce) {
    Launch launch = behind_proxy(3);
    if (launch.program.empty()) {
        GTEST_SKIP() << "needs Debian's p11-kit-modules and softhsm2 (.ci/run installs them)";
    }
    make_token("first");
    launch.afterTokens = {[&] { make_token("second"); }, [&] { make_token("third"); }};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    std::map<std::string, std::string> made = serials();
    ASSERT_EQ(3u, made.size());
    EXPECT_EQ(record(made["first"]) + record(made["second"]) + record(made["third"]),
              read_file(work + "/SN.csv"));
    EXPECT_EQ(console({kBanner, "SN:" + made["first"], "SN:" + made["second"],
                       "SN:" + made["third"]}),
              outcome.out);
}

// Personalised in place while in use (a bench's C_InitToken by another process): a new label,
// the serial kept. The token is the same one and is not recorded again, unless a look lands
// while softhsm2-util rewrites it (or writes the next) and lists only the free slot: then, as
// docs/bridge.md says, it is recorded a second time and flagged so, never lost and never twice
// unflagged.
// The stand-in's LabelChangedInPlace rows hold "once" where no such look can land.
TEST_F(LinuxSoftHsmTest, TokenReinitializedInPlaceWithANewLabelIsNotLostNorTwiceUnflagged) {
    for (bool proxied : {false, true}) {
        SCOPED_TRACE(proxied ? "behind p11-kit's proxy" : "direct");
        Launch launch = proxied ? behind_proxy(2) : capture("", 2);
        if (launch.program.empty()) {
            continue;  // no p11-kit here; the direct run stands
        }
        // Each run with tokens of its own.
        std::filesystem::remove_all(scratch + "/tokens");
        std::filesystem::create_directories(scratch + "/tokens");
        std::filesystem::remove(work + "/SN.csv");
        make_token("first");
        std::string first = serials()["first"];
        ASSERT_EQ(16u, first.size());
        launch.afterTokens = {[&] {
            softhsm("--init-token --token first --label renamed");
            // Several looks see it renamed before the next token comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            make_token("second");
        }};
        Outcome outcome = run(launch);
        ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
        std::map<std::string, std::string> now = serials();
        ASSERT_EQ(first, now["renamed"]);
        // The new token is written by softhsm2-util as the first was rewritten: a look may
        // land in its writing too.
        std::vector<std::string> shown{kBanner};
        std::string records;
        std::string flagged;
        for (const std::string& serial : {first, now["second"]}) {
            bool twice = outcome.out.find("SN:" + serial + "\nSN:" + serial) != std::string::npos;
            for (int n = 0; n < (twice ? 2 : 1); ++n) {
                shown.push_back("SN:" + serial);
                records += record(serial);
            }
            if (twice) {
                flagged += console({"serial_capture: " + serial +
                                    " already captured in this run (2nd time)"});
            }
        }
        EXPECT_EQ(console(shown), outcome.out);
        EXPECT_EQ(records, read_file(work + "/SN.csv"));
        EXPECT_EQ(ready_lines(work + "/SN.csv") + flagged, outcome.err);
    }
}

TEST_F(LinuxSoftHsmTest, TokensAtStartCanBeSkipped) {
    make_token("first");
    Launch launch = capture("tokens-at-start = skip\n", 1);
    // Well after the tool's first look, which sees the first token only.
    launch.atMs = 1500;
    launch.at = [&] { make_token("second"); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut) << outcome.out << outcome.err;
    EXPECT_EQ(record(serials()["second"]), read_file(work + "/SN.csv"));
}

}  // namespace
