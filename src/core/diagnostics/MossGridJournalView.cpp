/*
 * Holds the journal window's logic apart from the toolkit: MossGridJournalReader refuses
 * overlapping reads, keeps the report last shown, and turns each finished read into an update
 * carrying text, selection, scrolling and a status label. A read is expected to go startRead, then
 * the read itself, then finishRead, which clears the flag whether the read succeeded or not. The
 * file also names export files from a local time and writes them through GLib.
 */
#include "diagnostics/MossGridJournalView.h"

#include "support/MossGridGLib.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace mossgrid {
namespace {

constexpr std::string_view exportDomain = "fr.mossgrid.diagnostics";
constexpr int exportFailureCode = 1;
constexpr int ownerOnly = 0600;

// Counts characters, not bytes, to match the view's character offsets: "é" is two bytes but one
// character.
int64_t characterCount(const std::string& text) { return g_utf8_strlen(text.data(), static_cast<gssize>(text.size())); }

} // namespace

bool MossGridJournalReader::startRead() {
    // A second start while a read is in flight is refused, leaving the first read alone.
    if (reading_) return false;
    reading_ = true;
    return true;
}

MossGridJournalViewUpdate MossGridJournalReader::finishRead(const MossGridResult<std::string>& report,
                                                            const MossGridJournalViewPlace& place,
                                                            std::string_view timeText) {
    // Cleared before anything else, so a failed read still lets the next one start.
    reading_ = false;
    MossGridJournalViewUpdate update;
    update.selectionStart = place.selectionStart;
    update.selectionEnd = place.selectionEnd;
    // On failure the shown report is kept and no text is set, so the view keeps its old text under
    // the failure label.
    if (!report) {
        update.stateLabel = failureLabel(report.error().description);
        return update;
    }
    update.stateLabel = refreshedLabel(timeText);
    // An unchanged report updates only the label; the selection passes back as given.
    if (report.value() == currentReport_) return update;

    // The first report always follows the end; later ones follow only within 24 pixels of the
    // bottom, e.g. visible 980 against document 1000 gives 980 >= 976.
    const bool followingEnd =
        currentReport_.empty() ||
        place.visibleBottom >= place.documentBottom - MossGridJournalWindowText::followEndTolerance;
    currentReport_ = report.value();
    const int64_t length = characterCount(currentReport_);
    // Clamps the old selection to the new length: 50..90 in a 70-character text becomes 50..70,
    // and the end never falls below the start.
    update.selectionStart = std::clamp<int64_t>(place.selectionStart, 0, length);
    update.selectionEnd = std::clamp<int64_t>(place.selectionEnd, update.selectionStart, length);
    // A reader with text selected keeps it in view, even at the end.
    const bool hadSelection = place.selectionEnd > place.selectionStart;
    update.scroll = followingEnd && !hadSelection ? MossGridJournalViewUpdate::Scroll::followEnd
                                                  : MossGridJournalViewUpdate::Scroll::keepPlace;
    update.text = currentReport_;
    return update;
}

std::string MossGridJournalReader::refreshedLabel(std::string_view timeText) {
    return std::string("Journal local · actualisé à ").append(timeText);
}

std::string MossGridJournalReader::failureLabel(std::string_view description) {
    return std::string("Lecture impossible : ").append(description).append(" — Réessayez avec Actualiser.");
}

std::string mossGridJournalExportName(const std::tm& localTime) {
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from zero, hence the two offsets.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d%02d", localTime.tm_year + 1900, localTime.tm_mon + 1,
                  localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
    return std::string("MossGrid-erreurs-").append(stamp).append(".txt");
}

MossGridStatus mossGridWriteJournalExport(const std::filesystem::path& path, std::string_view report) {
    GError* rawError = nullptr;
    // The temporary file is created with the final mode, so the text is never readable by others.
    const bool written = g_file_set_contents_full(path.c_str(), report.data(), static_cast<gssize>(report.size()),
                                                  G_FILE_SET_CONTENTS_CONSISTENT, ownerOnly, &rawError);
    MossGridErrorHandle error(rawError);
    if (written) return {};
    return MossGridError{std::string(exportDomain), exportFailureCode, errorMessage(error.get()), {}};
}

} // namespace mossgrid
