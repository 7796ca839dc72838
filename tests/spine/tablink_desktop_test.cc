// tablink with a display: a real window, and its message boxes are real
// dialogs that wait for an answer. Runs when QLINK_TEST_DISPLAY names an X
// display (make check starts one).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/spine/spine_fixture.h"
#include "tests/support/command_run.h"

namespace {

std::string Output(const std::string& command) { return testsupport::RunShell(command).output; }

class TablinkDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("QLINK_TEST_DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no QLINK_TEST_DISPLAY";
    display_ = display;
  }

  // Window ids of this tablink's windows whose title matches `name`.
  std::string WindowsNamed(const std::string& name) {
    return Output("DISPLAY='" + display_ + "' xdotool search --all --onlyvisible --pid " +
                  std::to_string(host_->pid()) + " --name '" + name + "' 2>/dev/null");
  }

  void StartOnDisplay();

  std::string display_;
  TempDir runtime_;
  std::unique_ptr<host::ProgramHost> host_;
};

void TablinkDesktop::StartOnDisplay() {
  host::ProgramHost::Options options = TablinkOptions(runtime_);
  options.environment = {{"XDG_RUNTIME_DIR", runtime_.path()}, {"PLATFORM_BACKEND", "desktop"},
                         {"DISPLAY", display_},      {"GDK_SCALE", "1"},
                         {"GDK_DPI_SCALE", "1"},     {"NO_AT_BRIDGE", "1"}};
  host_ = StartProgram(options);
  ASSERT_NE(host_, nullptr);
  ASSERT_EQ(host_->Attach(10000), host::AttachOutcome::Accepted);
}

TEST_F(TablinkDesktop, ShowsItsWindowAndAnswersAfterItsBoxIsClosed) {
  ASSERT_NO_FATAL_FAILURE(StartOnDisplay());
  EXPECT_TRUE(Eventually([&] { return !WindowsNamed("^dBASE Interface$").empty(); }));

  // An unknown code: a real dialog captioned with the code, no reply while
  // it is open, and nothing on standard error.
  ASSERT_TRUE(host_->Send(0xF013, std::vector<uint8_t>{0, 0}));
  bool boxShown = false;
  for (int i = 0; i < 4 && !boxShown; ++i)
    boxShown = Eventually([&] { return !WindowsNamed("^Cmd = -4077$").empty(); });
  ASSERT_TRUE(boxShown);
  ASSERT_TRUE(host_->Send(0xF030, {}));
  host::HostMessage reply;
  EXPECT_EQ(host_->Receive(&reply, 300), host::ReceiveOutcome::TimedOut);

  // Return answers the box; the waiting command is then served.
  // The box is given the keyboard focus first: the display is shared with
  // whatever else ran on it.
  std::string box = WindowsNamed("^Cmd = -4077$");
  box = box.substr(0, box.find('\n'));
  std::system(("DISPLAY='" + display_ + "' xdotool windowfocus --sync " + box +
               " key Return >/dev/null 2>&1")
                  .c_str());
  ASSERT_EQ(host_->Receive(&reply, 10000), host::ReceiveOutcome::Message);
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(reply.data, (std::vector<uint8_t>{0, 0}));
  EXPECT_TRUE(Eventually([&] { return WindowsNamed("^Cmd = -4077$").empty(); }));

  host_->Signal(SIGTERM);
  EXPECT_EQ(host_->WaitExit(10000), std::optional<int>(0));
  EXPECT_EQ(host_->Stderr().find("MessageBox"), std::string::npos) << host_->Stderr();
}

TEST_F(TablinkDesktop, ASignalEndsItEvenWhileABoxWaitsForAnAnswer) {
  ASSERT_NO_FATAL_FAILURE(StartOnDisplay());
  host_->CloseChannel();  // the host goes: the read-failure box appears
  bool boxShown = false;
  for (int i = 0; i < 4 && !boxShown; ++i)
    boxShown = Eventually([&] { return !WindowsNamed("^TARVEN$").empty(); });
  ASSERT_TRUE(boxShown);
  host_->Signal(SIGTERM);
  EXPECT_EQ(host_->WaitExit(10000), std::optional<int>(0));
}

}  // namespace
