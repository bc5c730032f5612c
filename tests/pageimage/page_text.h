// The text the tests' pages are set in.
#pragma once

namespace scene {

// The newline at each line end matters: ImageMagick's annotate draws the text as broken here and
// does not wrap it, so a longer line could run off the 1240-pixel page. Percent signs and
// backslashes are special to annotate and may not print as written. The compiler joins the pieces
// into one string; a doubled newline separates paragraphs.
inline constexpr char kLetterText[] =
    "Notes on Keeping Old Letters\n\n"
    "Paper remembers everything that happens to it. Light fades the ink, damp air\n"
    "softens the fibers, and every careless fold leaves a crease that slowly turns\n"
    "into a tear. A letter kept in a drawer for fifty years tells two stories: the\n"
    "one its writer meant, and the one of the house it was kept in.\n\n"
    "Keep letters flat, out of the sun, in a box that lets them breathe. Take out\n"
    "the pins and the clips before they rust, and never mend a tear with tape: it\n"
    "yellows, it shrinks, and it pulls the paper with it as it goes.\n\n"
    "When a letter must be read often, read a copy. A photograph taken in good\n"
    "light, square to the page, keeps every word and spares the paper the hands\n"
    "that would otherwise turn it over and over again.\n\n"
    "Write the date and the names on the back in soft pencil, lightly, so that\n"
    "whoever opens the box after you knows what they are holding and why it was\n"
    "worth keeping all these years.";

}  // namespace scene
