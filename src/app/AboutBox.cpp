#include "app/AboutBox.h"

#include "core/Locale.h"
#include "core/MessageBox.h"

namespace qrtn {

void ShowAboutBox(MessageBox& box) {
    box.Show(Tr("about.author"), Tr("about.title"), kMessageBoxOk, kMessageBoxIconInfo, false);
}

void DrawAboutCredits() {}

}  // namespace qrtn
