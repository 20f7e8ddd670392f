// The real agent under faults for a while: pages list certificates, sign, send unreadable, binary
// and oversized frames, vanish in the middle of a signing or of a wait for the window, while the
// card worker is killed at random. Every reply is checked; afterwards the agent must hold the
// descriptors and threads it held before, about the same memory, greet a new page, and end
// cleanly on SIGTERM.
//
// Usage: fault_soak [seconds=60] [pages=16]. The exit code is 0 only when the run was clean.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.hpp"
#include "agent_with_card.hpp"
#include "common/process.hpp"
#include "pcscd.hpp"
#include "process_figures.hpp"
#include "run_program.hpp"
#include "soak_page.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using soak::Clock;

constexpr std::uint16_t kPort = 3857;
// A wait for the window lasts 60 one-second periods when nobody enters anything, as here; the
// margin covers the time-out reply and the end of the connection's task.
constexpr auto kWindowWait = 60s + 5s;
// glibc keeps freed memory in its per-thread arenas rather than returning it: after hundreds of
// connections at once the agent's resident size stays above where it started. What is allowed:
constexpr long kRssToleranceKib = 32 * 1024;

// ---- What the agent holds ----

// The agent's card workers: its children started with --pkcs11-worker.
std::vector<pid_t> workers_of(pid_t agent) {
    std::vector<pid_t> workers;
    for (const pid_t child : test_support::children_of(agent)) {
        const std::string command = test_support::read_file("/proc/" + std::to_string(child) + "/cmdline");
        if (command.find("--pkcs11-worker") != std::string::npos) {
            workers.push_back(child);
        }
    }
    return workers;
}

// The pipes a process has open ("pipe:[inode]"); the worker moves its protocol output off fd 1.
std::set<std::string> pipes_of(pid_t pid) {
    std::set<std::string> pipes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code gone;
        const std::string target = fs::read_symlink(entry.path(), gone).string();
        if (target.starts_with("pipe:")) {
            pipes.insert(target);
        }
    }
    return pipes;
}

struct AgentFigures {
    long descriptors = 0;   // not counting the pipes to the live worker
    long worker_pipes = 0;  // our ends of the worker's standard input and output
    long threads = 0;
    long rss_kib = 0;
    long peak_kib = 0;  // VmHWM
    friend bool operator==(const AgentFigures& a, const AgentFigures& b) {
        return a.descriptors == b.descriptors && a.worker_pipes == b.worker_pipes &&
               a.threads == b.threads;
    }
};

AgentFigures figures_of(pid_t agent) {
    std::set<std::string> worker_ends;
    for (const pid_t worker : workers_of(agent)) {
        worker_ends.merge(pipes_of(worker));
    }
    AgentFigures figures;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(agent) + "/fd", error)) {
        std::error_code gone;
        const std::string target = fs::read_symlink(entry.path(), gone).string();
        if (worker_ends.contains(target)) {
            ++figures.worker_pipes;
        } else {
            ++figures.descriptors;
        }
    }
    figures.threads = bench::status_value(agent, "Threads");
    figures.rss_kib = bench::resident_kib(agent);
    figures.peak_kib = bench::status_value(agent, "VmHWM");
    return figures;
}

// Settled: no page connected, every wait for the window run out, one listing served since the
// killing stopped (so the agent has noticed a killed worker and holds a live one, whose pipe
// ends are counted apart), and the same descriptor and thread counts three seconds in a row.
// Transient threads (a reader per worker request) and connections being torn down are gone by
// then. Gives up after 20 s of changing counts and reports what it saw last.
AgentFigures settle(pid_t agent, soak::Shared& shared, soak::Tally& tally) {
    const Clock::time_point last_wait{Clock::duration(shared.last_window_wait.load())};
    std::this_thread::sleep_until(last_wait + kWindowWait);
    {
        soak::Page page(shared, 1);
        page.run(soak::Kind::List);
        page.close();
        tally.merge(page.tally());
    }
    AgentFigures last = figures_of(agent);
    int same = 0;
    for (const auto until = Clock::now() + 20s; same < 3 && Clock::now() < until;) {
        std::this_thread::sleep_for(1s);
        const AgentFigures now = figures_of(agent);
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// ---- The agent and its faults ----

class Agent {
  public:
    Agent() {
        // A second module whose token holds nothing: every scan and listing goes through it too.
        const auto& tree = setup_.tree();
        fs::copy_file(MOCK_PKCS11_MODULE, tree.app() / "lib" / "libmockpkcs11.so");
        test_support::write_file(tree.root() / "scenario",
                                 "slot_id=900001\ntoken_present=1\ntoken_label=Bos Kart\n");
    }

    void start() {
        // Through a shell only to keep the agent's output in files; exec keeps the pid.
        const auto& tree = setup_.tree();
        child_.emplace(test_support::start_program(
            "/bin/sh",
            {"-c", R"(exec "$0" >"$1" 2>"$2")", tree.binary().string(), (tree.root() / "agent.out").string(),
             (tree.root() / "agent.err").string()},
            setup_.environment({{"MOCK_PKCS11_SCENARIO", (tree.root() / "scenario").string()}})));
    }

    [[nodiscard]] soak::Card card() const {
        const auto& token = setup_.card();
        return {token.slot_id, token.user_pin, common::base64_encode(token.keys.front().certificate_der)};
    }
    [[nodiscard]] fs::path token_store() const { return setup_.hsm().folder() / "tokens"; }
    [[nodiscard]] pid_t pid() const { return child_->pid(); }
    common::ChildProcess& process() { return *child_; }
    [[nodiscard]] std::string error_output() const {
        const std::string text = test_support::read_file(setup_.tree().root() / "agent.err");
        return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }

  private:
    // Holds the product's port from here on.
    test_support::AgentWithCard setup_{TARNWELL_BINARY, "Soak Karti", "123456"};
    std::optional<common::ChildProcess> child_;
};

char process_state(pid_t pid) {
    const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto after_name = stat.rfind(')');
    return after_name == std::string::npos || after_name + 2 >= stat.size() ? 'X' : stat[after_name + 2];
}

template <class Condition>
void poll_until(Condition done) {
    for (const auto until = Clock::now() + 2s; !done() && Clock::now() < until;) {
        std::this_thread::sleep_for(1ms);
    }
}

// SoftHSM's file store is not crash-safe: a worker killed while SoftHSM rewrites token.object
// (it does so at every login) leaves the file empty, and the token is gone for every later
// worker. A card keeps its state on the card, so the store is put back after each kill.
class TokenStore {
  public:
    explicit TokenStore(const fs::path& folder) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files_.emplace_back(entry.path(), test_support::read_file(entry.path()));
            }
        }
    }
    // Writes back every file that differs from the snapshot; how many did.
    [[nodiscard]] int repair() const {
        int repaired = 0;
        for (const auto& [path, content] : files_) {
            if (!fs::exists(path) || test_support::read_file(path) != content) {
                test_support::write_file(path, content);
                ++repaired;
            }
        }
        return repaired;
    }

  private:
    std::vector<std::pair<fs::path, std::string>> files_;
};

struct Kill {
    int killed = 0;
    int repaired = 0;  // token files put back
};

// Kills every card worker of the agent while the agent is held still (SIGSTOP), so that it
// starts no new worker on a half-written store before the store is whole again.
Kill kill_workers(pid_t agent, const TokenStore& store) {
    Kill kill;
    ::kill(agent, SIGSTOP);
    poll_until([&] { return process_state(agent) == 'T'; });
    // A worker being started at that moment shows up once its exec is through.
    for (int pass = 0; pass < 3; ++pass) {
        for (const pid_t worker : workers_of(agent)) {
            ::kill(worker, SIGKILL);
            ++kill.killed;
            poll_until([&] { return process_state(worker) == 'Z' || process_state(worker) == 'X'; });
        }
        std::this_thread::sleep_for(5ms);
    }
    kill.repaired = store.repair();
    ::kill(agent, SIGCONT);
    return kill;
}

// SIGKILLs the agent's card worker every 1 to 8 seconds.
class Killer {
  public:
    Killer(pid_t agent, const TokenStore& store)
        : store_(store), thread_([this, agent] { run(agent); }) {}
    ~Killer() { stop(); }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    [[nodiscard]] long kills() const { return kills_; }
    [[nodiscard]] long missed() const { return missed_; }
    [[nodiscard]] long repairs() const { return repairs_; }

  private:
    void run(pid_t agent) {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> pause_ms(1000, 8000);
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(pause_ms(random)),
                               [this] { return stopping_; })) {
            const Kill kill = kill_workers(agent, store_);
            kills_ += kill.killed;
            missed_ += kill.killed == 0 ? 1 : 0;
            repairs_ += kill.repaired;
        }
    }

    const TokenStore& store_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<long> kills_{0};
    std::atomic<long> missed_{0};  // no worker at that moment
    std::atomic<long> repairs_{0};
    std::thread thread_;
};

// Some rounds of every kind from one page, and a few worker kills, so that whatever the agent
// sets up on first use is there before the first figures are taken.
void warm_up(soak::Shared& shared, soak::Tally& tally, pid_t agent, const TokenStore& store) {
    soak::Page page(shared, 2);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t kind = 0; kind < soak::kKinds; ++kind) {
            page.run(static_cast<soak::Kind>(kind));
        }
        (void)kill_workers(agent, store);
        page.run(soak::Kind::List);
    }
    page.close();
    tally.merge(page.tally());
}

// ---- The report ----

void print_table(const soak::Tally& tally, const Killer& killer) {
    std::printf("%-20s %9s %9s %9s %10s\n", "kind", "requests", "correct", "doc.fail", "unexpected");
    soak::KindFigures total;
    for (std::size_t i = 0; i < soak::kKinds; ++i) {
        const auto& kind = tally.kinds[i];
        std::printf("%-20s %9ld %9ld %9ld %10ld\n", soak::kind_name(static_cast<soak::Kind>(i)),
                    kind.requests, kind.correct, kind.failures, kind.unexpected);
        total += kind;
    }
    std::printf("%-20s %9ld %9ld %9ld %10ld\n", "all", total.requests, total.correct, total.failures,
                total.unexpected);
    std::printf("(malformed/binary: the list asked for right after; oversized: closed by the "
                "agent without a reply;\n abrupt: request sent, page gone; window-assisted: "
                "waiting notice, page gone)\n");
    std::printf("documented failures by reason:\n");
    for (const auto& [reason, count] : tally.failures) {
        std::printf("  %7ld  %s\n", count, reason.c_str());
    }
    if (tally.failures.empty()) {
        std::printf("  none\n");
    }
    std::printf("worker kills (SIGKILL)   %ld   (no worker at the moment: %ld)\n", killer.kills(),
                killer.missed());
    std::printf("SoftHSM files put back   %ld   (rewritten by a killed worker)\n", killer.repairs());
    std::printf("reconnects               %ld\n", tally.reconnects);
}

void print_figures(const AgentFigures& before, const AgentFigures& after, long requests) {
    std::printf("%-30s %10s %10s %10s\n", "agent, settled", "before", "after", "diff");
    const auto row = [](const char* label, long a, long b) {
        std::printf("%-30s %10ld %10ld %+10ld\n", label, a, b, b - a);
    };
    row("open descriptors (*)", before.descriptors, after.descriptors);
    row("pipe ends to the live worker", before.worker_pipes, after.worker_pipes);
    row("threads", before.threads, after.threads);
    row("VmRSS KiB", before.rss_kib, after.rss_kib);
    row("VmHWM KiB (peak)", before.peak_kib, after.peak_kib);
    std::printf("%-30s %10.1f bytes per request\n", "VmRSS growth",
                1024.0 * static_cast<double>(after.rss_kib - before.rss_kib) /
                    static_cast<double>(std::max(1L, requests)));
    std::printf("(*) not counting the pipe ends to the live worker; VmRSS tolerance +%ld KiB "
                "(glibc arenas)\n",
                kRssToleranceKib);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int page_count = argc > 2 ? std::atoi(argv[2]) : 16;
    Agent agent;
    if (!test_support::ensure_pcscd_running()) {
        std::fprintf(stderr, "pcscd is not running and could not be started\n");
        return 1;
    }
    const TokenStore store(agent.token_store());
    agent.start();
    if (!soak::greeted(kPort, 30s)) {
        std::fprintf(stderr, "no greeting within 30 s; the agent wrote:\n%s\n", agent.error_output().c_str());
        return 1;
    }
    // An agent left over from elsewhere would have answered instead.
    const auto owner = test_support::run_program(test_support::find_tool("ss"),
                                                 {"-ltnpH", "sport = :" + std::to_string(kPort)},
                                                 test_support::environment_with({}));
    if (owner.out.find("pid=" + std::to_string(agent.pid()) + ",") == std::string::npos) {
        std::fprintf(stderr, "another program holds port %u: %s\n", unsigned{kPort}, owner.out.c_str());
        return 1;
    }
    soak::Shared shared;
    shared.port = kPort;
    shared.card = agent.card();
    soak::Tally tally;

    std::fprintf(stderr, "warm-up, then the wait for the window's time-outs (about 70 s)\n");
    warm_up(shared, tally, agent.pid(), store);
    std::this_thread::sleep_for(3s);
    const AgentFigures before = settle(agent.pid(), shared, tally);

    std::atomic<bool> stop{false};
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<soak::Tally> tallies(static_cast<std::size_t>(page_count));
    std::vector<std::thread> pages;
    Killer killer(agent.pid(), store);
    for (int i = 0; i < page_count; ++i) {
        pages.emplace_back([&, i] {
            soak::Page page(shared, 100 + static_cast<unsigned>(i));
            while (Clock::now() < until && !stop) {
                page.run_random();
            }
            page.close();
            tallies[static_cast<std::size_t>(i)] = page.tally();
        });
    }
    std::optional<common::ExitStatus> died;
    for (auto next_report = Clock::now() + 60s; Clock::now() < until && !died;) {
        std::this_thread::sleep_for(1s);
        if (const auto status = agent.process().try_wait(); status && status->has_value()) {
            died = **status;
            stop = true;
        }
        if (Clock::now() >= next_report) {
            next_report += 60s;
            std::fprintf(stderr, "  %ld requests, %ld unexpected, %ld worker kills\n",
                         shared.requests.load(), shared.unexpected.load(), killer.kills());
        }
    }
    for (auto& page : pages) {
        page.join();
    }
    killer.stop();
    for (const auto& page_tally : tallies) {
        tally.merge(page_tally);
    }

    std::vector<std::string> faults;
    AgentFigures after = before;
    bool greeted_at_end = false;
    std::optional<common::ExitStatus> ended;
    if (died) {
        faults.push_back("the agent died (code " + std::to_string(died->code) + ", signal " +
                         std::to_string(died->signal) + ")");
        std::fprintf(stderr, "the agent wrote:\n%s\n", agent.error_output().c_str());
    } else {
        std::fprintf(stderr, "settling: the last waits for the window run out (about 70 s)\n");
        after = settle(agent.pid(), shared, tally);
        greeted_at_end = soak::greeted(kPort, 10s);
        ::kill(agent.pid(), SIGTERM);
        ended = agent.process().wait_until(Clock::now() + 15s);
        if (!ended) {
            agent.process().kill_and_wait();
        }
    }

    std::printf("fault soak: %d s, %d pages, SoftHSM RSA-2048 token + mock module (empty token)\n",
                seconds, page_count);
    print_table(tally, killer);
    if (!died) {
        print_figures(before, after, shared.requests.load());
        std::printf("greeting for a new page at the end   %s\n", greeted_at_end ? "yes" : "NO");
        const std::string end = ended ? "exit code " + std::to_string(ended->code) + ", signal " +
                                            std::to_string(ended->signal)
                                      : "did not end within 15 s";
        std::printf("SIGTERM                              %s\n", end.c_str());
    }
    if (tally.unexpected_total() != 0) {
        faults.push_back(std::to_string(tally.unexpected_total()) + " unexpected replies");
        for (const auto& text : tally.unexpected) {
            std::fprintf(stderr, "unexpected: %s\n", text.c_str());
        }
    }
    if (!died) {
        if (after.descriptors != before.descriptors) {
            faults.push_back("descriptors changed");
        }
        if (after.threads != before.threads) {
            faults.push_back("threads changed");
        }
        if (after.rss_kib - before.rss_kib > kRssToleranceKib) {
            faults.push_back("memory grew beyond the tolerance");
        }
        if (!greeted_at_end) {
            faults.push_back("no greeting at the end");
        }
        if (!ended || *ended != common::ExitStatus{}) {
            faults.push_back("no clean end on SIGTERM");
        }
    }
    std::string verdict = faults.empty() ? "clean" : "NOT CLEAN:";
    for (const auto& fault : faults) {
        verdict += " " + fault + ";";
    }
    std::printf("verdict                              %s\n", verdict.c_str());
    return faults.empty() ? 0 : 1;
}
