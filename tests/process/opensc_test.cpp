// The bridge over OpenSC on a real PC/SC stack: pcscd with vpcd's two virtual readers, and
// virtual cards (tests/opensc/virtual_card.py) put in and taken out while the unchanged tool
// runs. poll-ms and backstop-ms are large, so that only OpenSC's own wait brings a token
// quickly. Each test ends every card it started; the suite ends its pcscd.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"

namespace {

const std::string kSupport = OPENSC_SUPPORT_DIR;
const char* const kOpenScModules[] = {"/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so",
                                      "/usr/lib/aarch64-linux-gnu/opensc-pkcs11.so",
                                      "/usr/lib/opensc-pkcs11.so"};
const char kVpcd[] = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
const char kPython[] = "/usr/bin/python3";
// vpcd's two readers, as OpenSC numbers their slots.
const char* const kReaderPorts[] = {"8C7B", "8C7C"};

// A pcscd that is not a zombie, other than `ours`; 0 when there is none.
pid_t other_pcscd(pid_t ours) {
    for (const ProcessInfo& process : processes()) {
        if (process.name == "pcscd" && process.state != 'Z' && process.pid != ours) {
            return process.pid;
        }
    }
    return 0;
}

// Whether vpcd listens for cards at both readers. Read, never probed: vpcd takes any
// connection for a card.
bool readers_listen() {
    std::string table = read_file("/proc/net/tcp");
    for (const char* port : kReaderPorts) {
        std::regex listening(std::string(":") + port + " 00000000:0000 0A ");
        if (!std::regex_search(table, listening)) {
            return false;
        }
    }
    return true;
}

const char kPcscdSocket[] = "/run/pcscd/pcscd.comm";

// Whether something listens at pcscd's socket: a pcscd, or systemd holding the socket for
// the machine's own (pcscd.socket). Read from the kernel's table, never connected to: a
// connection would start the machine's pcscd.
bool pcscd_socket_listens() {
    std::istringstream table(read_file("/proc/net/unix"));
    const std::string path = std::string(" ") + kPcscdSocket;
    for (std::string line; std::getline(table, line);) {
        // Flags 00010000: a socket that takes connections.
        if (line.size() > path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0 &&
            line.find(" 00010000 ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string opensc_module() {
    for (const char* path : kOpenScModules) {
        if (exists(path)) {
            return path;
        }
    }
    return std::string();
}

// What this machine lacks for these tests; empty when it has everything.
std::string missing_parts() {
    std::string missing;
    auto need = [&](bool have, const char* what) {
        if (!have) {
            missing += std::string(missing.empty() ? "" : ", ") + what;
        }
    };
    need(exists("/usr/sbin/pcscd"), "pcscd");
    need(exists(kVpcd), "vsmartcard-vpcd");
    need(!opensc_module().empty(), "opensc-pkcs11");
    int status = 0;
    command_output(std::string(kPython) + " " + kSupport + "/virtual_card.py --check 2>&1",
                   &status);
    need(status == 0, "python3-virtualsmartcard with python3-pycryptodome");
    if (!missing.empty()) {
        return "OpenSC tests skipped: this machine lacks " + missing + " (.ci/run installs them)";
    }
    pid_t other = other_pcscd(0);
    if (other != 0) {
        return "OpenSC tests skipped: a pcscd not of these tests runs (pid " +
               std::to_string(other) + "), and only one can run on a machine";
    }
    if (pcscd_socket_listens()) {
        return std::string("OpenSC tests skipped: something not of these tests listens at ") +
               kPcscdSocket + " (systemd's pcscd.socket, say), and only one pcscd can run";
    }
    return std::string();
}

class LinuxOpenScTest : public ProcessTest {
protected:
    static void SetUpTestSuite() {
        missing = missing_parts();
        if (!missing.empty()) {
            static bool told = false;
            if (!told) {
                std::printf("%s\n", missing.c_str());
                told = true;
            }
            return;
        }
        stackDir = (std::filesystem::temp_directory_path() / "sc-opensc-XXXXXX").string();
        if (mkdtemp(&stackDir[0]) == nullptr) {
            missing = "OpenSC tests: no scratch directory";
            return;
        }
        start_pcscd();
    }

    static void TearDownTestSuite() {
        end_process(&pcscd);
        if (!stackDir.empty()) {
            std::filesystem::remove_all(stackDir);
        }
    }

    // pcscd with vpcd's readers only, in the foreground so that its pid is ours.
    static void start_pcscd() {
        // A pcscd ended hard leaves these behind, and the next one will not start. A socket
        // something listens at is someone else's, and stays.
        if (other_pcscd(pcscd) == 0 && !pcscd_socket_listens()) {
            std::filesystem::remove(kPcscdSocket);
            std::filesystem::remove("/run/pcscd/pcscd.pid");
        }
        pcscd = spawn({"/usr/sbin/pcscd", "-f", "-c", kSupport + "/reader.conf.d"},
                      stackDir + "/pcscd.log");
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(readers_listen() && exists("/run/pcscd/pcscd.comm")) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!readers_listen()) {
            missing = "OpenSC tests: pcscd did not bring up vpcd's readers: " +
                      read_file(stackDir + "/pcscd.log");
        }
    }

    void SetUp() override {
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ProcessTest::SetUp();
        namespace fs = std::filesystem;
        fs::copy_file(target.bridge + "/" + module_file(), bin + "/" + module_file(),
                      fs::copy_options::overwrite_existing);
    }

    void TearDown() override {
        for (auto& card : cards) {
            end_process(&card.second);
        }
        if (!missing.empty()) {
            return;
        }
        if (pcscd <= 1) {
            start_pcscd();  // a test that restarted it and failed half-way
        }
        ProcessTest::TearDown();
    }

    // A card whose TokenInfo serial is `serial` (hex) goes into the reader.
    void insert(int reader, const std::string& serial) {
        ASSERT_EQ(0u, cards.count(reader)) << "reader " << reader << " holds a card";
        cards[reader] = spawn({kPython, kSupport + "/virtual_card.py", "--reader",
                               std::to_string(reader), "--serial", serial},
                              scratch + "/card" + std::to_string(reader) + ".log");
    }

    void remove(int reader) {
        end_process(&cards[reader]);
        cards.erase(reader);
    }

    // Until OpenSC, asked by a client of its own, lists `count` tokens.
    void wait_until_listed(size_t count) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string listing;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            listing = command_output("OPENSC_CONF=" + kSupport + "/opensc.conf pkcs11-tool --module " +
                                         opensc_module() + " -L 2>&1",
                                     &status);
            size_t found = 0;
            for (size_t at = listing.find("serial num"); at != std::string::npos;
                 at = listing.find("serial num", at + 1)) {
                ++found;
            }
            if (found == count) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "OpenSC did not list " << count << " tokens:\n" << listing;
    }

    Launch capture(const std::string& settings) {
        write_file(bin + "/QMSN.conf", "module = " + opensc_module() +
                                           "\npoll-ms = 60000\nbackstop-ms = 600000\n" + settings);
        Launch launch = program_launch();
        launch.trace = false;
        launch.env = {"OPENSC_CONF=" + kSupport + "/opensc.conf"};
        launch.endings = {run_for(30000)};  // what has not come by then has been missed
        return launch;
    }

    static std::string missing;
    static std::string stackDir;
    static pid_t pcscd;
    std::map<int, pid_t> cards;
};

std::string LinuxOpenScTest::missing;
std::string LinuxOpenScTest::stackDir;
pid_t LinuxOpenScTest::pcscd = -1;

// Each card put in is one record with OpenSC's serial, whichever reader, however often it
// comes back; a card swapped for another in the same reader is a new one.
TEST_F(LinuxOpenScTest, EachCardPutInIsRecordedOnce) {
    Launch launch = capture("");
    launch.atMs = 1000;
    launch.at = [&] { insert(0, "00000000000000a1"); };
    launch.afterTokens = {[&] {
                              remove(0);
                              std::this_thread::sleep_for(std::chrono::milliseconds(800));
                              insert(0, "00000000000000a1");
                          },
                          [&] {
                              remove(0);
                              std::this_thread::sleep_for(std::chrono::milliseconds(800));
                              insert(0, "0123456789abcdef");
                          },
                          [&] { insert(1, "00000000000000b2"); }};
    launch.endings.push_back(after_tokens(4, 1500));  // nothing more comes of cards left in place
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv",
                    {"00000000000000a1", "00000000000000a1", "0123456789abcdef",
                     "00000000000000b2"});
    EXPECT_EQ(ready_lines(work + "/SN.csv") +
                  console({"serial_capture: 00000000000000a1 already captured in this run "
                           "(2nd time)"}),
              outcome.err);
}

// Started afresh at each look, OpenSC numbers its slots anew and reports each card again at
// its first wait: two cards put in one after another are still two records.
TEST_F(LinuxOpenScTest, ReinitializedModuleRecordsEachCardOnce) {
    Launch launch = capture("");
    write_file(bin + "/QMSN.conf", "module = " + opensc_module() +
                                       "\npoll-ms = 60000\nbackstop-ms = 300\nrescan = reinitialize\n");
    launch.atMs = 1000;
    launch.at = [&] { insert(0, "00000000000000a1"); };
    launch.afterTokens = {[&] {
                              std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                              insert(1, "00000000000000b2");
                          }};
    launch.endings.push_back(after_tokens(2, 1500));
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", {"00000000000000a1", "00000000000000b2"});
    EXPECT_EQ(ready_lines(work + "/SN.csv"), outcome.err);
}

// A card there at start is recorded, and its record waits for another bench's turn on the
// log; meanwhile the card is swapped for another in the same reader. OpenSC's first wait
// after that names the reader once, for its start and the swap alike: the card put in is
// recorded once it is there, and nothing is said of a word the wait did not bring.
TEST_F(LinuxOpenScTest, CardSwappedWhileTheRecordOfTheCardThereAtStartWaitsForItsTurn) {
    insert(0, "00000000000000a3");
    wait_until_listed(1);
    const std::string log = work + "/SN.csv";
    int holder = hold_instances_turn(log);
    ASSERT_LE(0, holder);
    Launch launch = capture("");
    launch.afterTokens = {[&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        remove(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        insert(0, "00000000000000c3");
    }};
    // The other bench lets go of its turn well after the new card is in.
    let_go_of_turn_at(&launch, 4000, &holder);
    launch.endings = {after_tokens(2, 1500), run_for(12000)};
    Outcome outcome = run(launch);
    let_go_of_turn(&holder);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, log, {"00000000000000a3", "00000000000000c3"});
    EXPECT_EQ(ready_lines(log), outcome.err);
}

struct AtStartCase {
    const char* name;
    const char* setting;
    std::vector<std::string> serials;
};

void PrintTo(const AtStartCase& c, std::ostream* os) { *os << c.name; }

class LinuxOpenScAtStartTest : public LinuxOpenScTest, public ::testing::WithParamInterface<AtStartCase> {};

// A card already in its reader when the tool starts is recorded, or skipped, as set; a card
// put in later is recorded either way.
TEST_P(LinuxOpenScAtStartTest, CardPresentAtStart) {
    const AtStartCase& c = GetParam();
    insert(0, "00000000000000c3");
    wait_until_listed(1);
    Launch launch = capture(c.setting);
    launch.atMs = 2000;
    launch.at = [&] { insert(1, "00000000000000d4"); };
    launch.endings.push_back(after_tokens(c.serials.size(), 1000));
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", c.serials);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxOpenScAtStartTest,
    ::testing::Values(AtStartCase{"Recorded", "tokens-at-start = record\n",
                                  {"00000000000000c3", "00000000000000d4"}},
                      AtStartCase{"Skipped", "tokens-at-start = skip\n", {"00000000000000d4"}}),
    [](const ::testing::TestParamInfo<AtStartCase>& param) { return param.param.name; });

// Blocked in OpenSC's wait, with the backstop looking every 5 s, the tool and the bridge
// use no CPU to speak of.
TEST_F(LinuxOpenScTest, WaitingCostsNoCore) {
    insert(0, "00000000000000e5");
    Launch launch = capture("");
    write_file(bin + "/QMSN.conf", "module = " + opensc_module() + "\n");  // the defaults
    // Ten seconds, so that a look the start's report brings, a one-off, is not taken for the
    // wait's cost (8 ticks in 6 s under ASan on a loaded machine).
    launch.endings.push_back(cpu_for("SN:00000000000000e5", 10000));
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_at_most_a_percent(outcome, 1, "the bridge waiting in OpenSC's wait");
    EXPECT_EQ(ready_lines(work + "/SN.csv"), outcome.err);
}

class LinuxOpenScStartTest : public LinuxOpenScTest,
                             public ::testing::WithParamInterface<int> {};

// A card put in a few milliseconds after the program starts comes up in pcscd as OpenSC's
// first wait begins; now and then that wait never reports it (6 of 48 runs here, the card
// put in 10 to 100 ms after the start), and the backstop finds it. A token missed then says
// nothing of the wait: it is not said to be deaf, which would bring a look every poll-ms for
// the rest of the run. Either way the card is recorded once and nothing else is said.
TEST_P(LinuxOpenScStartTest, CardPutInAsTheProgramStartsIsRecordedAndTheWaitNotCalledDeaf) {
    Launch launch = capture("");
    write_file(bin + "/QMSN.conf", "module = " + opensc_module() + "\n");  // the defaults
    launch.atMs = GetParam();
    launch.at = [&] { insert(0, "00000000000000e7"); };
    launch.endings.push_back(after_tokens(1, 1000));
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", {"00000000000000e7"});
    EXPECT_EQ(ready_lines(work + "/SN.csv"), outcome.err);
}

INSTANTIATE_TEST_SUITE_P(Linux, LinuxOpenScStartTest, ::testing::Values(10, 50),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::to_string(param.param) + "msAfterTheStart";
                         });

// pcscd restarted under the running tool: OpenSC's wait fails until the module is started
// again, which the bridge does, told once, and then it waits and records again.
TEST_F(LinuxOpenScTest, PcscdRestartedUnderTheTool) {
    Launch launch = capture("");
    launch.atMs = 1000;
    launch.at = [&] { insert(0, "00000000000000f6"); };
    launch.afterTokens = {[&] {
        remove(0);
        end_process(&pcscd);
        start_pcscd();
        insert(1, "00000000000000f7");
    }};
    launch.endings.push_back(after_tokens(2, 1000));
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", {"00000000000000f6", "00000000000000f7"});
    std::regex told("QMSN bridge: C_WaitForSlotEvent returned CKR_[A-Z_]+ \\(0x[0-9A-F]{8}\\); "
                    "starting the module again until it waits\n");
    std::string err = outcome.err;
    EXPECT_EQ(1, std::distance(std::sregex_iterator(err.begin(), err.end(), told),
                               std::sregex_iterator()))
        << err;
}

}  // namespace
