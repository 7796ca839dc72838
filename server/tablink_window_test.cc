// tablink's window procedure: the window cannot be opened or closed by the
// user, and a close from outside ends the program.
#include "server/tablink_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/ui_backend.h"

namespace {

class TablinkWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("PLATFORM_BACKEND", "headless", 1);
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = TABLINKWNDPROC;
    windowClass.lpszClassName = "tablink-window-test";
    RegisterClass(&windowClass);
  }
  void SetUp() override {
    window_ = CreateWindow("tablink-window-test", TABLINK_TITLE, WS_OVERLAPPEDWINDOW, 0, 0, 100,
                           100, nullptr, nullptr, PlatformInstance(), nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOWMINNOACTIVE);
  }
  void TearDown() override {
    if (IsWindow(window_)) DestroyWindow(window_);
    MSG stale;
    while (PeekMessage(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND window_ = nullptr;
};

TEST_F(TablinkWindow, TheUsersCloseCommandBeepsAndTheWindowStays) {
  int beeps = PlatformUiRecord().beeps;
  EXPECT_EQ(SendMessage(window_, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  EXPECT_TRUE(IsWindow(window_));
  EXPECT_EQ(PlatformUiRecord().beeps, beeps + 1);
  MSG message;
  EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));  // no quit
}

TEST_F(TablinkWindow, TheIconCannotBeOpened) {
  SendMessage(window_, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(IsIconic(window_));
}

TEST_F(TablinkWindow, ACloseFromOutsideDestroysTheWindowAndPostsQuitWithZero) {
  EXPECT_EQ(SendMessage(window_, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(window_));
  MSG message;
  EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 0u);
}

}  // namespace
