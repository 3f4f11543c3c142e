#pragma once
// Program start and end, shared by main() and the tests that drive the whole
// program: the message boxes, then the three windows in their order.

// Creates the main window, then the settings window, then the instrument
// window; none is shown yet. Needs the QApplication.
void CreateForms();

// Destroys the three windows; the main window's end shuts the engine down.
void DestroyForms();
