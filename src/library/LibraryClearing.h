#pragma once
// Whether the whole library is being cleared right now. The maintenance actions answer it;
// analysis results are not applied meanwhile.
namespace qrtn {

class LibraryClearing {
public:
    virtual ~LibraryClearing() = default;
    virtual bool IsClearingLibrary() const = 0;
};

}  // namespace qrtn
