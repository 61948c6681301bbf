#pragma once

#include "updates/MossGridReleaseFeed.h"
#include "updates/MossGridUpdateFramework.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mossgrid {

// The update framework's own dialogs, modal on the given window (or on their own when there
// is none). Each answers exactly once, also when it goes away with its window.
namespace updateDialogs {

inline constexpr const char* offerTitle = "Une nouvelle version de MossGrid est disponible";
inline constexpr const char* installButton = "Installer";
inline constexpr const char* skipButton = "Ignorer cette version";
inline constexpr const char* laterButton = "Plus tard";
inline constexpr const char* downloadTitle = "Téléchargement de la mise à jour";
inline constexpr const char* cancelButton = "Annuler";
inline constexpr const char* verifyingText = "Vérification…";
inline constexpr const char* unpackingText = "Décompression…";
inline constexpr const char* upToDateTitle = "MossGrid est à jour";
inline constexpr const char* checkFailedTitle = "La recherche de mises à jour a échoué";
inline constexpr const char* updateFailedTitle = "La mise à jour n’a pas pu être installée";
inline constexpr const char* notInstalledTitle = "Cette copie de MossGrid n’est pas installée";
inline constexpr const char* systemUpdatesTitle = "La mise à jour passera par le système";

enum Response { install = 1, skip, later };

// The offer: the version, its date and its notes, and the three choices. Closing it is "Plus tard".
void showOffer(GtkWindow* parent, const MossGridRelease& release, const std::string& runningVersion,
               std::function<void(MossGridUpdateChoice)> answered);

// A message with one "OK" button.
void showMessage(GtkWindow* parent, const std::string& title, const std::string& detail);

// The download's progress, in bytes, with "Annuler".
class ProgressDialog {
public:
    ProgressDialog(GtkWindow* parent, const std::string& version, std::uint64_t total, std::function<void()> cancel);
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    void update(std::uint64_t received);
    // After the download: the step now running, in place of the byte count.
    void showStep(const char* text);

private:
    GtkWidget* dialog_ = nullptr;
    GtkWidget* bar_ = nullptr;
    std::uint64_t total_ = 0;
};

// "12,3 Mo", "512 Ko", "900 octets".
std::string byteCount(std::uint64_t bytes);

} // namespace updateDialogs
} // namespace mossgrid
