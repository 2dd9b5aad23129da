#pragma once
// The dialogs' state belongs to the interface thread. Debug builds (the tests') check it: the
// first thread that touches a dialog is taken as the interface thread, and a call from any
// other thread aborts.
namespace qrtn {

void AssertInterfaceThread();
// Tests that run the interface on a new thread start over.
void ForgetInterfaceThread();

}  // namespace qrtn
