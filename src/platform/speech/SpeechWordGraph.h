#pragma once

#include <QStringList>

struct fsg_model_s;
struct ps_decoder_s;

// The spoken commands as the decoder's word graph: each phrase (words
// joined by spaces, every one in the decoder's dictionary) a path of its
// own from the start state (0) to the final state (1), with the
// dictionary's other pronunciations of a word beside it ("word(2)"...),
// every arc of probability 1. It is the graph the decoder makes of the
// same phrases as JSGF alternatives once it has added the other
// pronunciations itself, built directly: that compiler looks each new word
// up by a linear scan of the words before it, and the decoder adds the
// other pronunciations by scanning every transition once per word; for
// thousands of titles either takes minutes. A decoder given this graph is
// configured with "-fsgusealtpron no", or it would add them again.
namespace SpeechWordGraph {

// A new graph named `name` (the caller frees it with fsg_model_free), or
// null when there are no phrases. `languageWeight` is the decoder's "-lw".
fsg_model_s* commandWordGraph(ps_decoder_s* decoder, const char* name, float languageWeight,
                              const QStringList& phrases);

}  // namespace SpeechWordGraph
