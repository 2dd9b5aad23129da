#pragma once
// The analysis work the main loop runs once per frame on the interface thread: finished
// analyses reach the mix and the library, one queued file of a drop is imported, and a
// re-analysis batch or a cancelled import is wound up once its jobs have come back.
#include <vector>

#include "analysis/AnalysisJob.h"

namespace qrtn {

class AnalysisThreadPool;
class LibraryClearing;
class MediaDb;
class MessageBox;
class MixAudioHooks;
class MixModel;
struct AnalysisAppState;

// What the flows work on; the shell fills it once from its own state. Only model and state
// are required.
struct AnalysisServices {
    MixModel* model = nullptr;
    AnalysisAppState* state = nullptr;
    AnalysisThreadPool* pool = nullptr;                // null: nothing can be enqueued
    MediaDb* db = nullptr;                             // the interface thread's connection, or none
    MessageBox* messageBox = nullptr;                  // null: notices are only logged
    const LibraryClearing* libraryClearing = nullptr;  // null: the library is never being cleared
    MixAudioHooks* audio = nullptr;                    // null: no playback side
};

// Drains the shared result list and applies every result in arrival order: the library rows
// and the mix tracks of the file, with one undo snapshot for the batch. libraryChanged is set
// when a library row was written. Each list gets its results appended; a null list is skipped.
void ApplyAnalysisResults(AnalysisServices& services, bool& libraryChanged,
                          std::vector<AnalysisResult>* completed,
                          std::vector<AnalysisResult>* sectionsDone,
                          std::vector<AnalysisResult>* failed);

// Imports at most one path of the import queue; ends the queue after its last path.
void ImportNextQueuedPath(AnalysisServices& services);

// Call after ApplyAnalysisResults: once every job of a re-analysis batch has reported (or the
// pool has nothing left), the batch's undo suppression ends; cache files of a cancelled import
// are deleted once no job can still write them.
void FinishAnalysisBatch(AnalysisServices& services);

}  // namespace qrtn
