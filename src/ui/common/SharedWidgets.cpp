#include "ui/common/SharedWidgets.h"

#include <imgui.h>

#include <climits>
#include <cmath>
#include <cstdio>

namespace qrtn {

int ClickFlash::StepAt(double startTime, double now) {
    if (!(startTime >= 0.0) || !(now >= startTime)) return -1;
    const double k = std::floor((now - startTime) / kStepSeconds);
    return k >= 0.0 && k < kSteps ? static_cast<int>(k) : -1;
}

void ClickFlash::Trigger() { Trigger(ImGui::GetTime()); }

void ClickFlash::Trigger(double now) { startTime = now; }

void ClickFlash::Begin() { Begin(ImGui::GetTime(), ImGui::GetFrameCount()); }

void ClickFlash::Begin(double now, int frameNumber) {
    step = StepAt(startTime, now);
    offset = step >= 0 ? kOffsets[step] : 0;
    frame = frameNumber;
    if (step >= 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + static_cast<float>(offset));
}

void ClickFlash::End() {
    if (step < 0) return;
    const int alpha = kAlphas[step];
    step = -1;
    if (alpha != 0) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                                  IM_COL32(230, 70, 70, alpha));
    }
}

std::string FormatMinSec(double seconds) {
    int n = 0;
    if (seconds > 0.0) {
        const double rounded = std::floor(seconds + 0.5);
        n = rounded >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(rounded);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", n / 60, n % 60);
    return text;
}

void DrawResultLine(std::string_view text, bool ok) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (ok) {
        ImGui::TextColored(ImVec4(0.22f, 0.80f, 0.42f, 1.0f), "\xE2\x9C\x94");
        ImGui::SameLine();
        ImGui::TextUnformatted(begin, end);
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 0.62f, 0.25f, 1.0f));
        ImGui::TextUnformatted(begin, end);
        ImGui::PopStyleColor();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

}  // namespace qrtn
