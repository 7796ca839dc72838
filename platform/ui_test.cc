// The window services as the programs rely on them: system menu, default
// window procedure, message queue, boxes and resources.
#include "platform/ui.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/ui_backend.h"

namespace platform {

namespace {

// Every message a test window receives, in order.
std::vector<UINT> seen;
// What RecordingProc answers to WM_QUERYOPEN: 0 keeps an icon closed, 1 lets it open.
LRESULT queryOpenAnswer = 0;

// The message is noted before the default handling runs, so messages sent from within that
// handling come after the one that caused them.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  seen.push_back(message);
  if (message == WM_QUERYOPEN) return queryOpenAnswer;
  return DefWindowProc(window, message, wParam, lParam);
}

// Answering WM_CREATE with -1 refuses the creation, and CreateWindow then returns null.
LRESULT RefusingCreateProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return -1;
  return DefWindowProc(window, message, wParam, lParam);
}

class Ui : public ::testing::Test {
 protected:
  // The classes are registered once for the whole suite, since registering a name a second time
  // fails. The backend is chosen before the first test makes a window.
  static void SetUpTestSuite() {
    setenv("PLATFORM_BACKEND", "headless", 1);
    WNDCLASS recording{};
    recording.lpfnWndProc = RecordingProc;
    recording.lpszClassName = "ui-test-recording";
    RegisterClass(&recording);
    WNDCLASS refusing{};
    refusing.lpfnWndProc = RefusingCreateProc;
    refusing.lpszClassName = "ui-test-refusing";
    RegisterClass(&refusing);
  }

  void SetUp() override {
    EXPECT_FALSE(PlatformUiRecord().keepShown) << "a test before this one left the boxes kept";
    seen.clear();
    queryOpenAnswer = 0;
    // Nothing left over from another test.
    MSG stale;
    // PM_REMOVE takes each message out, and WM_QUIT ends the loop because it comes only when
    // nothing else waits. Tests should destroy their windows: one still waiting for paint would be
    // answered with WM_PAINT at every turn.
    while (PeekMessage(&stale, nullptr, 0, 0, PM_REMOVE) && stale.message != WM_QUIT) {
    }
  }
  // A test that asks for the boxes to be kept (keepShown) has them dropped
  // again here, after its end, so a failed assertion that ends it early
  // does not leave the next tests keeping boxes.
  void TearDown() override { PlatformUiRecord().keepShown = false; }

  HWND MakeWindow(uint32_t style = WS_OVERLAPPEDWINDOW) {
    return CreateWindow("ui-test-recording", "Test", style, 0, 0, 100, 100, nullptr, nullptr,
                        PlatformInstance(), nullptr);
  }
};

TEST_F(Ui, RegisteringAClassTwiceOrWithoutAProcedureFails) {
  WNDCLASS again{};
  again.lpfnWndProc = RecordingProc;
  again.lpszClassName = "ui-test-recording";
  // The name is already taken by SetUpTestSuite, so this is the second registration.
  EXPECT_FALSE(RegisterClass(&again));
  WNDCLASS noProc{};
  noProc.lpszClassName = "ui-test-no-proc";
  EXPECT_FALSE(RegisterClass(&noProc));
}

TEST_F(Ui, CreationSendsCreateAndFailsForUnknownClassesOrARefusal) {
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  // Creation alone sends no WM_SIZE; that waits for the first show.
  EXPECT_EQ(seen, std::vector<UINT>{WM_CREATE});
  EXPECT_EQ(CreateWindow("no-such-class", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(CreateWindow("ui-test-refusing", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  DestroyWindow(window);
}

// The user data a procedure saw with each message, for the test below.
std::vector<void*> userDataSeen;

LRESULT UserDataProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  userDataSeen.push_back(GetWindowUserData(window));
  if (message == WM_CREATE) {
    // The creation parameter arrives both as lParam and as the user data, which is therefore set
    // before WM_CREATE is sent.
    EXPECT_EQ(reinterpret_cast<void*>(lParam), GetWindowUserData(window));
  }
  return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(Ui, AWindowCarriesTheParamItWasCreatedWithFromItsFirstMessage) {
  WNDCLASS carrying{};
  carrying.lpfnWndProc = UserDataProc;
  carrying.lpszClassName = "ui-test-user-data";
  RegisterClass(&carrying);
  int program = 0;
  userDataSeen.clear();
  HWND window = CreateWindow("ui-test-user-data", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, &program);
  ASSERT_NE(window, nullptr);
  SendMessage(window, WM_COMMAND, 1, 0);
  ASSERT_FALSE(userDataSeen.empty());
  // Covers WM_CREATE as well as the WM_COMMAND sent above. It runs before the second window is
  // made, whose messages would add null entries.
  for (void* data : userDataSeen) EXPECT_EQ(data, &program);
  EXPECT_EQ(GetWindowUserData(window), &program);
  HWND other = CreateWindow("ui-test-user-data", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                            nullptr, nullptr);
  EXPECT_EQ(GetWindowUserData(other), nullptr);
  DestroyWindow(other);
  DestroyWindow(window);
  EXPECT_EQ(GetWindowUserData(window), nullptr);  // gone
}

TEST_F(Ui, TheSystemMenuIsTheStandardOneAndItsItemsCanBeGreyedByPosition) {
  HWND window = MakeWindow();
  HMENU menu = GetSystemMenu(window, 0);
  ASSERT_NE(menu, nullptr);
  std::vector<int> ids;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) ids.push_back(GetMenuItemID(menu, i));
  // The two zeros are the separators, for which GetMenuItemID answers 0.
  EXPECT_EQ(ids, (std::vector<int>{SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0,
                                   SC_CLOSE, 0, SC_TASKLIST}));
  EXPECT_EQ(GetSystemMenu(window, 0), menu);  // the same menu each time

  // Position 6 is Close, and the answer 0 is its state before the change: neither greyed nor
  // disabled.
  EXPECT_EQ(EnableMenuItem(menu, 6, MF_BYPOSITION | MF_DISABLED | MF_GRAYED), 0);
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<int>(MF_DISABLED | MF_GRAYED));
  EXPECT_EQ(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), 0);
  // The previous state comes back; a missing item answers -1.
  EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED),
            static_cast<int>(MF_DISABLED | MF_GRAYED));
  // Nine items end at position 8, so 9 is the first one out of range.
  EXPECT_EQ(EnableMenuItem(menu, 9, MF_BYPOSITION | MF_GRAYED), -1);
  EXPECT_EQ(EnableMenuItem(menu, 0x1234, MF_BYCOMMAND | MF_GRAYED), -1);
  DestroyWindow(window);
}

TEST_F(Ui, AppendedAndRemovedItemsChangeTheSystemMenu) {
  HWND window = MakeWindow();
  HMENU menu = GetSystemMenu(window, 0);
  // The id 999 must not come back: the list below shows 0 for this separator.
  ASSERT_TRUE(AppendMenu(menu, MF_SEPARATOR, 999, nullptr));
  ASSERT_TRUE(AppendMenu(menu, MF_STRING, 200, "About..."));
  // The higher position goes first. Removing 5 first would move Close down to 5 and the second
  // separator to 6, and the next call would then delete that separator instead of Close.
  ASSERT_TRUE(DeleteMenu(menu, 6, MF_BYPOSITION));
  ASSERT_TRUE(DeleteMenu(menu, 5, MF_BYPOSITION));
  std::vector<int> ids;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) ids.push_back(GetMenuItemID(menu, i));
  EXPECT_EQ(ids, (std::vector<int>{SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0,
                                   SC_TASKLIST, 0, 200}));
  char text[16];
  EXPECT_EQ(GetMenuString(menu, 200, text, sizeof text, MF_BYCOMMAND), 8);
  EXPECT_STREQ(text, "About...");
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), -1);
  EXPECT_EQ(GetSystemMenu(window, 1), nullptr);  // revert
  // The revert answered null but refilled the menu, so Close is back at position 6.
  EXPECT_EQ(GetMenuItemID(GetSystemMenu(window, 0), 6), static_cast<int>(SC_CLOSE));
  DestroyWindow(window);
}

TEST_F(Ui, AWindowWithoutASystemMenuStyleHasNone) {
  // WS_POPUP does not include WS_SYSMENU, which GetSystemMenu requires.
  HWND window = MakeWindow(WS_POPUP);
  EXPECT_EQ(GetSystemMenu(window, 0), nullptr);
  DestroyWindow(window);
}

TEST_F(Ui, TheCloseSystemCommandClosesAndDestroysByDefault) {
  HWND window = MakeWindow();
  seen.clear();
  SendMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Each default step leads to the next: the system command sends WM_CLOSE, whose default handling
  // destroys the window.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(SendMessage(window, WM_CLOSE, 0, 0), 0);  // a dead window gets nothing
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Ui, RestoringAnIconAsksTheWindowFirst) {
  HWND window = MakeWindow();
  ShowWindow(window, SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(IsIconic(window));
  EXPECT_TRUE(IsWindowVisible(window));

  queryOpenAnswer = 0;
  seen.clear();
  SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  // The refusal stops the command before ShowWindow, so no further message follows.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_SYSCOMMAND, WM_QUERYOPEN}));
  EXPECT_TRUE(IsIconic(window));

  queryOpenAnswer = 1;
  SendMessage(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(window));
  DestroyWindow(window);
}

TEST_F(Ui, TheFirstShowSendsTheSize) {
  HWND window = MakeWindow();
  seen.clear();
  ShowWindow(window, SW_SHOWNORMAL);
  ShowWindow(window, SW_SHOWNORMAL);
  // Two shows give one WM_SIZE: the second adds nothing.
  EXPECT_EQ(seen, std::vector<UINT>{WM_SIZE});
  DestroyWindow(window);
}

TEST_F(Ui, PostedMessagesArriveInOrderAndTheQuitMessageLast) {
  HWND window = MakeWindow();
  // Quit is posted first on purpose. It is a flag beside the queue, looked at only when no queued
  // message matches and no window needs paint, so both commands overtake it.
  PostQuitMessage(7);
  PostMessage(window, WM_COMMAND, 1, 0);
  PostMessage(window, WM_COMMAND, 2, 0);
  MSG message;
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.wParam, 1u);  // still there
  ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(message.wParam, 1u);
  seen.clear();
  DispatchMessage(&message);
  EXPECT_EQ(seen, std::vector<UINT>{WM_COMMAND});
  ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(message.wParam, 2u);
  // GetMessage answers 0 for WM_QUIT, which is what ends a message loop, and still fills in the
  // message with the exit code.
  EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 7u);
  // Taking the quit message cleared its flag, so it is delivered once.
  EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));  // nothing left, no block
  DestroyWindow(window);
}

TEST_F(Ui, MessagesForADestroyedWindowAreDropped) {
  HWND window = MakeWindow();
  PostMessage(window, WM_COMMAND, 1, 0);
  DestroyWindow(window);
  MSG message;
  // The command was queued while the window lived, so destroying the window has to take it out of
  // the queue.
  EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessage(window, WM_COMMAND, 1, 0));
}

TEST_F(Ui, AMessageBoxIsOneLineOnStandardErrorWithCaptionAndText) {
  PlatformUiRecord().keepShown = true;
  // The record is shared by the whole process, so the test compares with the count before it.
  size_t before = PlatformUiRecord().boxes.size();
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(nullptr, "Caf\xE9 closed", "Cmd = -4077", MB_ICONEXCLAMATION | MB_OK), IDOK);
  std::string line = testing::internal::GetCapturedStderr();
  // The single byte E9 becomes the UTF-8 pair C3 A9 on standard error, while the record below
  // keeps the text as the program passed it.
  EXPECT_EQ(line, "MessageBox [Cmd = -4077] Caf\xC3\xA9 closed\n");
  ASSERT_EQ(PlatformUiRecord().boxes.size(), before + 1);
  EXPECT_EQ(PlatformUiRecord().boxes.back().caption, "Cmd = -4077");
  EXPECT_EQ(PlatformUiRecord().boxes.back().text, "Caf\xE9 closed");
}

TEST_F(Ui, BoxesAreShownButNotKeptUnlessATestAsks) {
  PlatformUiRecord().keepShown = false;
  size_t before = PlatformUiRecord().boxes.size();
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBox(nullptr, "unknown command", "Cmd = -4077", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MessageBox [Cmd = -4077] unknown command\n");
  EXPECT_EQ(PlatformUiRecord().boxes.size(), before);
}

TEST_F(Ui, TheBeepIsRecorded) {
  int before = PlatformUiRecord().beeps;
  MessageBeep(0);
  // The headless Beep does nothing, so the count is the only trace of the call.
  EXPECT_EQ(PlatformUiRecord().beeps, before + 1);
}

TEST_F(Ui, StringsAreCutToTheBufferAndMissingOnesAreEmpty) {
  static const StringResource table[] = {{4001, "Hello, world"}};
  RegisterStringResources(table, 1);
  char buffer[6];
  // Six bytes hold five characters and the terminator, so "Hello, world" is cut to "Hello".
  EXPECT_EQ(LoadString(PlatformInstance(), 4001, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "Hello");
  EXPECT_EQ(LoadString(PlatformInstance(), 4002, buffer, sizeof buffer), 0);
  // The buffer still held "Hello", so this shows that a missing id clears it.
  EXPECT_STREQ(buffer, "");
}

TEST_F(Ui, TheSegmentLockCounts) {
  // The depth is compared with its starting value, as the counter belongs to the whole process.
  int before = SegmentLockDepth();
  LockSegment(-1);
  EXPECT_EQ(SegmentLockDepth(), before + 1);
  UnlockSegment(-1);
  EXPECT_EQ(SegmentLockDepth(), before);
}

}  // namespace

}  // namespace platform
