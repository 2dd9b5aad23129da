# Sources compiled on their own in unity builds (QRTN_UNITY, the test trees of scripts/test).
# In a unity build a batch of neighbouring files is one translation unit, so two files that each
# define the same file-local name (anonymous namespace, static function, constant, macro) fail with
# "redefinition of" pointing at both files. Add one of the two here, one path a line, relative to
# the top folder; there is no need to rename anything.
set(QRTN_UNITY_EXCLUDED
  src/analysis/Ssm.cpp
  src/model/DragAutomation.cpp
  src/model/GridEditAdjust.cpp
  src/model/ItemDrags.cpp
  src/model/MixCutDrag.cpp
  src/model/MixModelTransitionEdits.cpp
  src/model/TrainPlacement.cpp
  src/model/Transitions.cpp
  src/project/MixTrackLoading.cpp
  src/project/ProjectTrackReader.cpp
  src/project/SectionsJson.cpp
  src/project/WorkerProjectCommands.cpp
  src/ui/dialogs/ImGuiTaskDialog.cpp
  src/ui/library/LibraryPanelFrame.cpp
  src/ui/library/LibraryPanelState.cpp
  src/ui/library/PlaylistFilterSelection.cpp
  src/ui/library/PlaylistFrame.cpp
  src/ui/library/PlaylistRows.cpp
  tests/analysis/SectionPostProcessTest.cpp
  tests/analysis/SectionStageTest.cpp
  tests/audio/engine/CallbackDriverTest.cpp
  tests/interchange/XmlCollectionReadersTest.cpp
  tests/library/TransitionPresetFilesTest.cpp
  tests/model/AutomationEnvelopeTest.cpp
  tests/model/AutomationRetimeTest.cpp
  tests/model/DoubleDropPointsTest.cpp
  tests/model/DoubleDropRecalcTest.cpp
  tests/model/DoubleDropsTest.cpp
  tests/model/DragAutomationTest.cpp
  tests/model/EdgeTrimMagnetTest.cpp
  tests/model/GeometryInvariantsTest.cpp
  tests/model/ItemDragsTest.cpp
  tests/model/ItemSplitTest.cpp
  tests/model/MixCutCompensationTest.cpp
  tests/model/MixCutDragsTest.cpp
  tests/model/MixCutsTest.cpp
  tests/model/MixTableTest.cpp
  tests/model/SectionQuantizeTest.cpp
  tests/model/TrackMovesTest.cpp
  tests/model/TrackRemovalTest.cpp
  tests/model/TrackResetTest.cpp
  tests/model/TrainFixupsTest.cpp
  tests/model/TrainPlacementTest.cpp
  tests/model/TrainShiftsTest.cpp
  tests/model/TransitionsTest.cpp
  tests/project/LoadPublicationTest.cpp
  tests/project/ProjectWriterTest.cpp
)
