#pragma once
// The one list of the main interface file's objects and button actions. The services' enums
// and reference record, the controller's references and actions and the Qt interface file's
// registration are all made from it.

// X(name, Kind): the objects in interface-file order. `name` is the object's name in the
// interface file and the controller's reference without its "r_"; `Kind` is the reference
// type's stem (Window, Label, Bar, Table, Button).
#define FR_UI_OBJECTS(X)      \
  X(startWindow, Window)      \
  X(searchWindow, Window)     \
  X(waitMessage, Label)       \
  X(fontListWindow, Window)   \
  X(searchFontList, Table)    \
  X(progressWindow, Window)   \
  X(progressMessage1, Label)  \
  X(progressBar1, Bar)        \
  X(percent1, Label)          \
  X(progressMessage2, Label)  \
  X(progressBar2, Bar)        \
  X(percent2, Label)          \
  X(endWindow, Window)        \
  X(endMessage, Label)        \
  X(AskMessageWindow, Window) \
  X(AskMessageText, Label)    \
  X(AskOKButton, Button)      \
  X(AskCancelButton, Button)  \
  X(MessageWindow, Window)    \
  X(MessageText, Label)       \
  X(OKButton, Button)

// X(action, button): the button actions, named as the controller's operations, with the
// interface-file name of the button that sends each.
#define FR_UI_ACTIONS(X)                                       \
  X(startWindowNextButton, startWindowNextButton)              \
  X(startWindowCancelButton, startWindowCancelButton)          \
  X(searchWindowCancelButton, searchWindowCancelButton)        \
  X(fontListWindowEnterButton, fontListWindowEnterButton)      \
  X(fontListWindowCancelButton, fontListWindowCancelButton)    \
  X(progressWindowCancelButton, progressWindowCancelButton)    \
  X(endWindowEnterButton, endWindowEnterButton)                \
  X(endWindowCancelButton, endWindowCancelButton)              \
  X(askMessageOK, AskOKButton)                                 \
  X(askMessageCancel, AskCancelButton)                         \
  X(messageOK, OKButton)
