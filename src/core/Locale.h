#pragma once
// The interface language: every visible text is a dotted lower-case key looked up at draw
// time in the table loaded from lang/<code>.json. A translation whose printf conversions
// differ from English is dropped at load, so the key shows instead of formatting arguments
// against the wrong conversions. Loads happen on the interface thread only; no lookup may run
// on another thread meanwhile.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qrtn {

// One installed language.
struct LanguageInfo {
    std::string code;     // the file name without ".json"
    std::u16string name;  // the file's "lang.name", else the code
};

// The scanner of the language-file reader: a position in a text.
struct JsonCursor {
    size_t& pos;
    const std::string& text;
};

class Locale {
public:
    // The process-wide instance, empty until the first load.
    static Locale& Instance();

    // The program's folder, where lang/ is looked for (beside it, else ../../lang/).
    Locale();
    // Tests point a Locale at another folder.
    void SetProgramFolder(std::string folder) { programFolder_ = std::move(folder); }
    const std::string& ProgramFolder() const { return programFolder_; }

    // The translation, else the key pointer itself; "" for a null key. Valid until the next load.
    const char* Tr(const char* key) const;
    const char16_t* TrW(const char16_t* key) const;

    // Loads lang/<code>.json (else ../../lang/<code>.json) and drops unsafe translations.
    bool LoadLanguage(const std::string& code);

    // The first word of language.txt beside the settings file; "en" when there is none.
    static std::string ReadLanguageChoice();
    static void SaveLanguageChoice(const std::string& code);

    std::vector<LanguageInfo> ListLanguages() const;

    // Replaces the tables by one language file's; true when at least one member was read. A
    // file that cannot be read or holds no member leaves the tables as they were.
    bool LoadJsonFile(const std::string& path);

    // One string token at the cursor, escapes decoded; false when the cursor is not at '"'.
    static bool ParseJsonString(JsonCursor cursor, std::string& out);

    // The printf conversions of a text, read as glibc reads them, as classes joined by "|"
    // ("%d of %s" gives "%I|%S").
    static std::string ExtractFormatSpecs(const std::string& text);

    // Lookups by string_view without building a key string.
    template <typename Char>
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::basic_string_view<Char> s) const {
            return std::hash<std::basic_string_view<Char>>{}(s);
        }
    };
    using WideTable = std::unordered_map<std::u16string, std::u16string, Hash<char16_t>, std::equal_to<>>;
    using Table = std::unordered_map<std::string, std::string, Hash<char>, std::equal_to<>>;

    WideTable wideTexts;
    Table texts;
    std::string languageCode;

private:
    bool LoadFromFolders(const std::string& code);
    // The folders that may hold the language files, in the order they are tried.
    std::vector<std::string> LanguageFolders() const;
    void Remove(const std::string& key);

    std::string programFolder_;
};

// The current language's text for a key, as Locale::Instance().Tr gives it.
inline const char* Tr(const char* key) { return Locale::Instance().Tr(key); }

}  // namespace qrtn
