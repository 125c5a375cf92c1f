// What the module sets up at load, and its terminate hook, run in child
// processes so each fatal end can be watched.
#include <google/protobuf/descriptor.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "tavex_base.h"
#include "tavex_eblock.h"
#include "tavex_entry.h"
#include "test_support.h"

namespace {

// By the time tests run, loading the module has registered "TAVEX" exactly once, made
// PB.BLOCKS_PROGRAMMING_SEQUENCE known to the generated protobuf pool, and filled 2 device and 3
// family LSM delay entries.
TEST(ModuleLoad, StaticsAreBuiltAndRegistered) {
  EXPECT_EQ(MEM_INITIALIZER::registrations("TAVEX"), 1);
  EXPECT_NE(google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
                "PB.BLOCKS_PROGRAMMING_SEQUENCE"),
            nullptr);
  EXPECT_EQ(TAVEX_GEN::s_device_lsm_delays.size(), 2u);
  EXPECT_EQ(TAVEX_GEN::s_family_lsm_delays.size(), 3u);
  EXPECT_TRUE(TAVEX_EBLOCK::s_npcf_map.empty()) << "filled by the first intake";
}

// While the host has exception handling disabled, tavex_thread_init leaves the terminate handler
// as it found it.
TEST(ModuleLoad, NoHookWhenTheHostDoesNotAskForIt) {
  ASSERT_FALSE(main_eh_enabled());
  EXPECT_NE(std::get_terminate(), &tavex_terminate_hook);
  tavex_thread_init();
  EXPECT_NE(std::get_terminate(), &tavex_terminate_hook);
}

TEST(ModuleLoad, ThreadInitInstallsTheHookAndClearsTheMark) {
  // The previous handler and the enabled flag are saved and restored so that later tests start
  // unhooked.
  std::terminate_handler previous = std::get_terminate();
  main_set_eh_enabled(true);
  main_terminate_called(true);
  tavex_thread_init();
  EXPECT_EQ(std::get_terminate(), &tavex_terminate_hook);
  // main_terminate_called(false) returns the current mark, which init has cleared.
  EXPECT_FALSE(main_terminate_called(false));
  std::set_terminate(previous);
  main_set_eh_enabled(false);
}

// Enables the hooks as a host would, then terminates.
[[noreturn]] void terminate_with_hooks(MAIN_TERMINATOR_CALLBACK callback, bool already_ending) {
  main_set_eh_enabled(true);
  tavex_thread_init();
  main_terminator_callback = callback;
  // Setting the mark beforehand makes the hook see a termination already under way.
  if (already_ending) main_terminate_called(true);
  std::terminate();
}

void host_callback() { std::fputs("host callback\n", stderr); }
void throwing_callback() { throw std::runtime_error("callback failed"); }

// With no host callback the hook prints its fatal line and exits with code 2.
TEST(TerminateHookDeathTest, ReportsAndExitsWithCodeTwo) {
  EXPECT_EXIT(terminate_with_hooks(nullptr, false), ::testing::ExitedWithCode(2),
              "^Fatal error: Program termination requested\\. The Halvard software will now "
              "exit\\.\n$");
}

// With a host callback, only the callback's output appears, and the process then dies by SIGABRT
// rather than exit code 2.
TEST(TerminateHookDeathTest, HostCallbackRunsAndTheRuntimeThenAborts) {
  EXPECT_EXIT(terminate_with_hooks(host_callback, false), ::testing::KilledBySignal(SIGABRT),
              "^host callback\n$");
}

// When the mark is already set, the hook skips the callback, reports recursion and exits with 2.
TEST(TerminateHookDeathTest, SecondFatalEndIsARecursion) {
  EXPECT_EXIT(terminate_with_hooks(host_callback, true), ::testing::ExitedWithCode(2),
              "^\n\\*\\*\\* Internal Error: Recursive termination requested\\.\n$");
}

// An exception thrown by the callback is caught inside the hook, which still exits with 2.
TEST(TerminateHookDeathTest, FailureInsideTheHookStillEndsTheProcess) {
  EXPECT_EXIT(terminate_with_hooks(throwing_callback, false), ::testing::ExitedWithCode(2),
              "^\n\\*\\*\\* Fatal Error: Failed to complete termination procedures\n$");
}

}  // namespace
