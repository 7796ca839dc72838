// tablink's window procedure: the window cannot be opened or closed by the
// user, and a close from outside ends the program.
#include "server/tablink_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "platform/ui_backend.h"
#include "server/handlers.h"
#include "tests/support/temp_dir.h"

namespace server {

using platform::CreateWindow;
using platform::DestroyWindow;
using platform::GetMessage;
using platform::HWND;
using platform::IsIconic;
using platform::IsWindow;
using platform::MSG;
using platform::PM_REMOVE;
using platform::PeekMessage;
using platform::PlatformInstance;
using platform::PlatformUiRecord;
using platform::RegisterClass;
using platform::SC_CLOSE;
using platform::SC_RESTORE;
using platform::SW_SHOWMINNOACTIVE;
using platform::SendMessage;
using platform::ShowWindow;
using platform::WM_CLOSE;
using platform::WM_QUIT;
using platform::WM_SYSCOMMAND;
using platform::WNDCLASS;
using platform::WS_OVERLAPPEDWINDOW;

namespace {

// Sends messages to a window that runs TABLINKWNDPROC under the headless UI backend and checks
// what they leave behind: the window, its minimised state, the beep count and the message queue.
// The class is registered once for the suite, then each test gets its own minimised window that
// carries no Server. The last test makes a second window with a Server as its user data, to follow
// a close through to an open table.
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
    // Minimising here gives TheIconCannotBeOpened its starting state: the restore command must
    // leave the window iconic.
    ShowWindow(window_, SW_SHOWMINNOACTIVE);
  }
  void TearDown() override {
    // A test that sends WM_CLOSE to window_ has already destroyed it.
    if (IsWindow(window_)) DestroyWindow(window_);
    MSG stale;
    // Empties the queue, so that a quit message left unread by one test cannot reach the next,
    // which may expect an empty queue or a quit of its own.
    while (PeekMessage(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  HWND window_ = nullptr;
};

TEST_F(TablinkWindow, TheUsersCloseCommandBeepsAndTheWindowStays) {
  // The count runs on across tests, so only its growth by one is checked.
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
  // GetMessage returns zero only for WM_QUIT, so a false result already means that the quit was
  // posted.
  EXPECT_FALSE(GetMessage(&message, nullptr, 0, 0));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 0u);
}

TEST_F(TablinkWindow, ACloseFromOutsideClosesTheTablesOfTheServerTheWindowCarries) {
  testsupport::TempDir dir;
  // A table of one one-byte text field and no records.
  std::string table(32, '\0');
  table[0] = 0x03;
  table[8] = 65;  // header length
  // One byte for the deletion mark and one for the field. The header length above is 32 + 32 + 1:
  // the fixed part, one descriptor and the 0x0D that ends the descriptors.
  table[10] = 2;  // record length
  std::string descriptor(32, '\0');
  descriptor[0] = 'A';
  descriptor[11] = 'C';
  descriptor[16] = 1;
  table += descriptor + "\x0D\x1A";
  testsupport::WriteBytes(dir.File("t.dbf"), table);

  auto server = std::make_unique<Server>();
  ResetSlots(*server);
  TableSlot& slot = server->slotTable[0];
  ASSERT_EQ(server->engine.TableOpen(dir.File("t.dbf").c_str(), &slot.table), tablefile::RESULT_OK);
  // Copied before the close, so that the engine can still be asked for this table whatever the
  // slot holds afterwards.
  const tablefile::TableId id = slot.table;
  // The table was opened directly on the engine, so the slot and the open count are filled in by
  // hand. The close must undo both.
  slot.inUse = 1;
  server->openSlotCount = 1;
  HWND window = CreateWindow("tablink-window-test", TABLINK_TITLE, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, PlatformInstance(), server.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessage(window, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(slot.open());
  EXPECT_EQ(server->engine.table(id), nullptr);
  EXPECT_EQ(server->openSlotCount, 0);
}

}  // namespace

}  // namespace server
