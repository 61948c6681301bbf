#pragma once

namespace mossgrid {

// Gives every message dialog of the application, whichever part of it opens one, the name and
// description a screen reader announces (its title or main text, then its secondary text), and
// its buttons their label alone. Once per process; call at start-up.
void nameDialogsForScreenReaders();

} // namespace mossgrid
