#pragma once
// Start-up steps of the program that need no window.
#include "core/FileAccessRegistry.h"
#include "core/MixPathSet.h"

namespace qrtn {

// Removes what interrupted writes left in the program's own folders (the local and roaming
// data folders, the peak cache folder and the temporary folder): stale "*.tmp-XXXXXX" files.
void RemoveStaleTemporariesOfTheProgram();

// The registry's delete veto for the run: a file of the open mix, as the model last published
// its paths, is never handed over for deletion. The veto is removed again when this ends, so
// the registry never calls into a path set that is gone.
class ScopedDeleteVeto {
public:
    ScopedDeleteVeto(FileAccessRegistry& registry, const MixPathSet& mixPaths);
    ~ScopedDeleteVeto();
    ScopedDeleteVeto(const ScopedDeleteVeto&) = delete;
    ScopedDeleteVeto& operator=(const ScopedDeleteVeto&) = delete;

private:
    FileAccessRegistry& registry_;
};

}  // namespace qrtn
