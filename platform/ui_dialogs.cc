// Dialogs from their templates and message boxes, both through the backend.
#include "platform/ui_state.h"

#include <memory>

namespace platform {

namespace {

// The window procedure of every dialog, which hands each message to the
// dialog's own procedure.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window->dialogProcedure == nullptr) return 0;
  return window->dialogProcedure(window, message, wParam, lParam);
}

}  // namespace

// Keeps the pointer, not a copy, so the template and its items must outlive every DialogBox call
// that uses them. Registering an id again replaces its template.
void RegisterDialogResource(UINT id, const DialogTemplate* dialog) {
  if (dialog != nullptr) State().dialogs[id] = dialog;
}

// Serves backends that don't override it. The first default push button is pressed, or IDOK if the
// template has none.
void UiBackend::RunDialog(WindowObject& dialog) {
  const DialogTemplate& layout = *dialog.dialogTemplate;
  int button = IDOK;
  for (size_t i = 0; i < layout.itemCount; ++i) {
    const DialogItem& item = layout.items[i];
    if (item.kind == DialogItemKind::kButton && (item.style & BS_DEFPUSHBUTTON)) {
      button = item.id;
      break;
    }
  }
  SendMessage(&dialog, WM_COMMAND, static_cast<WPARAM>(button), 0);
  // EndDialog may have run inside the SendMessage above, and its result must win. With default
  // button 7, a procedure that ignores the command yields 7; one that calls EndDialog(dialog, 3)
  // yields 3.
  if (!dialog.dialogEnded) {
    dialog.dialogEnded = true;
    dialog.dialogResult = button;
  }
}

int DialogBox(HINSTANCE instance, UINT id, HWND owner, DLGPROC procedure) {
  UiState& state = State();
  auto found = state.dialogs.find(id);
  if (found == state.dialogs.end() || procedure == nullptr) return -1;
  if (state.record.keepShown) state.record.dialogs.push_back(id);

  auto window = std::make_unique<WindowObject>();
  const DialogTemplate& layout = *found->second;
  window->className = "#32770";
  window->title = layout.caption ? layout.caption : "";
  window->style = layout.style;
  window->parent = Alive(owner) ? owner : nullptr;
  window->procedure = DialogWindowProc;
  window->dialogProcedure = procedure;
  window->dialogTemplate = &layout;
  // Taken before the move below empties `window`; the object itself stays at the same address.
  HWND dialog = window.get();
  state.windows.push_back(std::move(window));

  procedure(dialog, WM_INITDIALOG, 0, 0);
  // A procedure that calls EndDialog during WM_INITDIALOG has already set its result, so the
  // backend never shows that dialog.
  if (!dialog->dialogEnded) CurrentBackend().RunDialog(*dialog);
  int result = dialog->dialogResult;
  dialog->alive = false;
  dialog->visible = false;
  return result;
}

// Just records the result: the dialog stays alive until RunDialog returns to DialogBox, and a
// second call before then overwrites the first.
BOOL EndDialog(HWND dialog, int result) {
  if (!Alive(dialog) || dialog->dialogProcedure == nullptr) return 0;
  dialog->dialogEnded = true;
  dialog->dialogResult = result;
  return 1;
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  UiState& state = State();
  std::string captionText = caption ? caption : "";
  std::string bodyText = text ? text : "";
  if (state.record.keepShown) state.record.boxes.push_back({captionText, bodyText, style});
  return CurrentBackend().ShowMessageBox(Alive(owner) ? owner : nullptr, bodyText, captionText,
                                         style);
}

}  // namespace platform
