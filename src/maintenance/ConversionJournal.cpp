#include "maintenance/ConversionJournal.h"

#include "core/AppFolders.h"

namespace qrtn {

std::string SerializeConversionJournal(const std::vector<ConversionJournalEntry>&) { return "{}"; }

std::vector<ConversionJournalEntry> ParseConversionJournal(std::string_view, std::string*) { return {}; }

ConversionJournal::ConversionJournal(std::string path) : path_(std::move(path)) {}

std::string ConversionJournal::DefaultPath() { return GetAppDataFolderUtf8() + "/mp3-to-wav-journal.json"; }

bool ConversionJournal::Record(const ConversionJournalEntry&) { return false; }
void ConversionJournal::Forget(std::string_view) {}
std::optional<ConversionJournalEntry> ConversionJournal::Find(std::string_view) const { return std::nullopt; }
std::vector<ConversionJournalEntry> ConversionJournal::Entries() const { return {}; }
void ConversionJournal::DropVanished() {}
bool ConversionJournal::WriteLocked() { return false; }

}  // namespace qrtn
