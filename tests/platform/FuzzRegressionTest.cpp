// Thousands of mutated documents of every format through the extraction the
// program runs, on several threads at once as an import reads them. None
// may crash its reader or set off a sanitizer in it (either ends the reader
// abnormally, which its result tells), none may take longer than its bound,
// and no reader may be left behind.
#include "tests/platform/DocumentMutator.h"

#include "platform/TextExtractor.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSeed = 20270103;
constexpr int kPerFixture = 350;
constexpr auto kBound = std::chrono::milliseconds(3000);

TEST(FuzzRegression, MutatedDocumentsStayWithinTheirBounds) {
    const std::vector<mutator::Fixture> fixtures = mutator::Fixtures();
    const int total = int(fixtures.size()) * kPerFixture;
    TextExtractorLimits limits;
    limits.timeLimit = kBound;
    limits.maxTextUnits = std::size_t(4) << 20;
    limits.maxInflatedBytes = std::uint64_t(64) << 20;

    std::atomic<int> next{0}, timedOut{0}, withText{0};
    std::mutex mutex;
    std::vector<std::string> faults;
    auto work = [&] {
        for (int i = next++; i < total; i = next++) {
            const mutator::Fixture& f = fixtures[std::size_t(i % int(fixtures.size()))];
            mutator::DocumentMutator mutate(kSeed + std::uint32_t(i));
            const std::string bytes = mutate.Mutate(f);
            const Clock::time_point start = Clock::now();
            const ExtractedText result =
                ExtractDocumentText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), f.ext, limits);
            const auto took = Clock::now() - start;
            std::string fault;
            if (took > kBound + std::chrono::seconds(1)) fault = "took longer than its bound";
            // A document over a limit (a mutated declared size among them)
            // is told as such; any other failure is the reader's fault.
            if (result.Failed() && !result.timedOut && result.bound == TextBound::kNone) fault = result.failure;
            if (result.timedOut) {
                ++timedOut;
                std::printf("document %d (%s, %zu bytes) timed out\n", i, f.kind.c_str(), bytes.size());
            }
            if (result.text) ++withText;
            if (!fault.empty()) {
                std::lock_guard<std::mutex> lock(mutex);
                faults.push_back("document " + std::to_string(i) + " (" + f.kind + ", " + std::to_string(bytes.size()) +
                                 " bytes): " + fault);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();

    std::printf("%d documents: %d with text, %d timed out\n", total, withText.load(), timedOut.load());
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    // Mutations leave many documents readable; a run where none is would
    // test nothing.
    EXPECT_GT(withText.load(), total / 10);
    EXPECT_LT(timedOut.load(), total / 100);
    siginfo_t info{};
    EXPECT_TRUE(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) << "a reader is left";
}

}  // namespace
