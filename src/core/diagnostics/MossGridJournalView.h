#pragma once

#include "support/MossGridError.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mossgrid {

// The journal window's fixed texts and sizes.
namespace MossGridJournalWindowText {
inline constexpr std::string_view title = "Journal des erreurs MossGrid";
inline constexpr std::string_view autosaveName = "MossGridDiagnosticsWindow";
inline constexpr std::string_view explanation =
    "Les 300 dernières entrées s’affichent ici. Le journal complet reste sur cet ordinateur après fermeture, environ "
    "30 "
    "jours et dans la limite de 20 Mio ; Copier et Exporter récupèrent tout l’historique conservé.";
inline constexpr std::string_view copyButton = "Copier";
inline constexpr std::string_view exportButton = "Exporter…";
inline constexpr std::string_view refreshButton = "Actualiser";
inline constexpr std::string_view textLabel = "Erreurs enregistrées";
inline constexpr std::string_view reading = "Lecture du journal…";
inline constexpr std::string_view copied = "Journal copié.";
inline constexpr std::string_view exported = "Journal exporté.";
inline constexpr std::string_view unavailable = "Journal indisponible";
inline constexpr std::string_view plainTextFilter = "Texte brut";
inline constexpr int width = 960;
inline constexpr int height = 640;
inline constexpr int minimumWidth = 650;
inline constexpr int minimumHeight = 380;
inline constexpr int64_t shownEvents = 300;
inline constexpr unsigned refreshMilliseconds = 2000;
// How close to the end the view must be to keep following it.
inline constexpr double followEndTolerance = 24.0;
} // namespace MossGridJournalWindowText

// Where the reader stands in the text view before new text arrives. Offsets count characters.
struct MossGridJournalViewPlace {
    int64_t selectionStart = 0;
    int64_t selectionEnd = 0;
    // The bottom of the visible part and of the whole document, in pixels.
    double visibleBottom = 0;
    double documentBottom = 0;
};

// What the window does with one finished read.
struct MossGridJournalViewUpdate {
    enum class Scroll { keepPlace, followEnd };
    // The new text for the view; none leaves the view untouched.
    std::optional<std::string> text;
    int64_t selectionStart = 0;
    int64_t selectionEnd = 0;
    Scroll scroll = Scroll::keepPlace;
    std::string stateLabel;
};

// The journal window's reading, free of the toolkit: at most one read in flight, the text
// shown, and where the view goes when new text arrives.
class MossGridJournalReader {
public:
    // False, and nothing to do, while a read is already under way.
    bool startRead();
    bool isReading() const { return reading_; }
    const std::string& currentReport() const { return currentReport_; }

    // Applies a finished read. `timeText` is the time of the read as the user's locale shows it.
    MossGridJournalViewUpdate finishRead(const MossGridResult<std::string>& report,
                                         const MossGridJournalViewPlace& place, std::string_view timeText);

    static std::string refreshedLabel(std::string_view timeText);
    static std::string failureLabel(std::string_view description);

private:
    bool reading_ = false;
    std::string currentReport_;
};

// "MossGrid-erreurs-" + "yyyy-MM-dd-HHmmss" of the given local time + ".txt".
std::string mossGridJournalExportName(const std::tm& localTime);

// Writes the report as the file at `path`, atomically, through a temporary file in the same
// folder that is owner-only (0600) from its creation. The target keeps its old content on failure.
MossGridStatus mossGridWriteJournalExport(const std::filesystem::path& path, std::string_view report);

} // namespace mossgrid
