# Sources compiled on their own in unity builds (QRTN_UNITY, the test trees of scripts/test).
# In a unity build a batch of neighbouring files is one translation unit, so two files that each
# define the same file-local name (anonymous namespace, static function, constant, macro) fail with
# "redefinition of" pointing at both files. Add one of the two here, one path a line, relative to
# the top folder; there is no need to rename anything. Files that include the OpenGL loader
# (epoxy) are listed too: it must come before any other OpenGL header of the batch.
set(QRTN_UNITY_EXCLUDED
  src/analysis/Ssm.cpp
  src/app/Application.cpp
  src/app/FramePresent.cpp
  src/core/SettingsKeys.cpp
  src/interchange/TraktorNml.cpp
  src/interchange/XmlReader.cpp
  src/project/MixTrackLoading.cpp
  src/project/ProjectTrackReader.cpp
  src/project/SectionsJson.cpp
  src/project/WorkerProjectCommands.cpp
  src/ui/common/GlDrawState.cpp
  src/ui/common/GpuBeatGridWave.cpp
  src/ui/common/GpuWaveform.cpp
  src/ui/dialogs/FileDialogs.cpp
  src/ui/dialogs/ImGuiTaskDialog.cpp
  src/ui/library/PlaylistChains.cpp
  src/ui/library/PlaylistDragVisuals.cpp
  src/ui/library/PlaylistFrame.cpp
  src/ui/library/PlaylistRows.cpp
  tests/analysis/SectionAlgorithmsTest.cpp
  tests/analysis/SectionPostProcessTest.cpp
  tests/analysis/SectionStageTest.cpp
  tests/app/ShellRig.cpp
  tests/audio/engine/CallbackDriverTest.cpp
  tests/audio/engine/NullOutputTest.cpp
  tests/core/FileAccessRegistryTest.cpp
  tests/interchange/XmlCollectionReadersTest.cpp
  tests/library/LibraryKillTest.cpp
  tests/library/TransitionPresetCaptureTest.cpp
  tests/library/TransitionPresetFilesTest.cpp
  tests/library/TransitionPresetKillTest.cpp
  tests/project/LoadPublicationTest.cpp
  tests/project/ProjectWriterTest.cpp
  tests/support/RealtimeGuard.cpp
  tests/ui/common/GpuWaveformTest.cpp
  tests/ui/common/UiHarnessTest.cpp
  tests/ui/library/LibraryPanelViewsTest.cpp
  tests/ui/library/LibraryTrackTableTest.cpp
  tests/ui/workspace/ClipGestureTest.cpp
  tests/ui/workspace/TransitionTimelineTest.cpp
  src/interchange/MixExport.cpp
  src/app/DjImportCommand.cpp
  tests/interchange/MixExportTest.cpp
  tests/interchange/TracklistTest.cpp
  tests/app/DjImportCommandTest.cpp
)
