#pragma once
// Small helpers that the main loop, the dialogs and the panels share: sizing and centring the
// next dialog in the work area, the fit test of a docked panel, a child that fills the height
// above a footer, centring a label by its ink, and a few shared decisions. Interface thread.
#include <imgui.h>

namespace qrtn {

class MixModel;

struct ViewRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    // Finite corner, finite size above 0.
    bool IsValid() const;
};

struct PanelFit {
    bool hidden = true;
    ViewRect rect;
};

// The size a dialog gets in a work area of workSize: the preferred size shrunk by 0.92 on a
// Compact display below interface scale 1.25, capped at the fractions of the work area, and
// never below the minimum unless the minimum itself exceeds the cap. A value that is not
// finite counts as 0.
ImVec2 DialogSizeInWorkArea(ImVec2 workSize, ImVec2 preferred, ImVec2 minimum, float maxFractionX,
                            float maxFractionY, int density, float uiScale);

// The same for the main viewport's work area, the stored density and the interface scale.
ImVec2 ComputeDialogSize(ImVec2 preferred, ImVec2 minimum, float maxFractionX, float maxFractionY);

// Sizes the next window as ComputeDialogSize does (from sizes rounded to whole pixels first),
// centres it on the work area and bounds its resizing between the capped minimum and the cap.
void PlaceNextDialog(ImVec2 preferred, ImVec2 minimum, float maxFractionX, float maxFractionY,
                     ImGuiCond condition);

// Hidden while the window is minimised, has no framebuffer, the rect is not valid or the
// requested size does not fit into it.
PanelFit ComputePanelFit(bool iconified, int framebufferWidth, int framebufferHeight, const ViewRect& rect,
                         ImVec2 requested);

// A child of the full available width whose height leaves reservedHeight below it, never
// less than 1 pixel. Pair with ImGui::EndChild as always.
bool BeginChildFillingHeight(const char* id, float reservedHeight, ImGuiWindowFlags flags = 0);

// The text's y that centres its visible glyphs (of the current font) between top and bottom;
// without visible glyphs, the one that centres the font's line height.
float CenterTextVerticallyByInk(const char* text, float top, float bottom);

// The saved value when it should be remembered and exists, else the fallback; never a value
// that is not finite (0 instead).
float SelectRememberedValue(bool remember, bool hasSavedValue, float savedValue, float fallback);

// Long-running work other than the scans, each keeping the main loop drawing every frame.
struct BusyFlags {
    bool projectLoading = false;
    bool renderInPlaceRunning = false;
    bool bakedTrackSet = false;
    bool maintenanceShown = false;
    bool mixExport = false;
    bool updateDownload = false;
    bool stemExport = false;
    bool perTrackExport = false;
    bool batchConversionActive = false;
};
bool AnyBusyFlag(bool scanRunning, const BusyFlags& flags);

// The master tempo, 174 when the model has none.
float EffectiveMasterBpm(const MixModel& model);

// An audition pair, or an active audition with an anchor track.
bool HasAuditionSelection(const MixModel& model);

// A modal popup is open in the current context: controls under it hide and drop their presses.
bool IsModalPopupOpen();

}  // namespace qrtn
