/*
 * Builds a pocketsphinx word graph directly from command phrases, without going through grammar
 * text. It first collects words and arcs in local containers, giving each distinct word one id,
 * then creates the graph with the final state count and fills in vocabulary, alternatives and
 * arcs.
 */
#include "SpeechWordGraph.h"

#include <QByteArray>
#include <QHash>

#include <pocketsphinx.h>
#include <sphinxbase/bitvec.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/fsg_model.h>

#include <vector>

namespace SpeechWordGraph {

fsg_model_s* commandWordGraph(ps_decoder_s* decoder, const char* name, float languageWeight, const QStringList& phrases)
{
    struct Arc {
        int from;
        int to;
        int word;
    };
    QHash<QByteArray, int> ids;
    std::vector<QByteArray> vocabulary;
    std::vector<int> alternatives;
    std::vector<Arc> arcs;
    // An id is the word's position in `vocabulary`, which is copied in the same order into the
    // graph, so the arcs' ids hold there too.
    const auto idOf = [&](const QByteArray& word, bool alternative) {
        const auto found = ids.constFind(word);
        if (found != ids.cend())
            return found.value();
        const int id = int(vocabulary.size());
        ids.insert(word, id);
        vocabulary.push_back(word);
        if (alternative)
            alternatives.push_back(id);
        return id;
    };
    // States 0 and 1 are the start and end shared by all phrases. A three-word phrase that comes
    // first runs 0, 2, 3, 1 and leaves nextState at 4, which is also the number of states.
    int nextState = 2;
    for (const QString& phrase : phrases) {
        const QStringList words = phrase.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        int from = 0;
        for (qsizetype k = 0; k < words.size(); ++k) {
            const int to = k + 1 == words.size() ? 1 : nextState++;
            const QByteArray word = words.at(k).toUtf8();
            arcs.push_back({from, to, idOf(word, false)});
            // Adds "word(2)", "word(3)" and so on as parallel arcs, up to the first number the
            // decoder's dictionary lacks.
            for (int n = 2;; ++n) {
                const QByteArray other = word + '(' + QByteArray::number(n) + ')';
                char* phones = ps_lookup_word(decoder, other.constData());
                if (!phones)
                    break;
                // The looked-up string belongs to the caller; only its existence matters here.
                ckd_free(phones);
                arcs.push_back({from, to, idOf(other, true)});
            }
            from = to;
        }
    }
    // Without phrases there is no graph, so the caller must expect null.
    if (vocabulary.empty())
        return nullptr;
    fsg_model_t* graph = fsg_model_init(name, ps_get_logmath(decoder), languageWeight, nextState);
    // The words in one go (fsg_model_word_add scans the words so far).
    graph->n_word = graph->n_word_alloc = int32(vocabulary.size());
    graph->vocab = static_cast<char**>(ckd_calloc(vocabulary.size(), sizeof(char*)));
    // Copied, because the local byte arrays are gone when the function returns.
    for (size_t i = 0; i < vocabulary.size(); ++i)
        graph->vocab[i] = ckd_salloc(vocabulary[i].constData());
    graph->altwords = static_cast<bitvec_t*>(bitvec_alloc(graph->n_word_alloc));
    for (const int id : alternatives)
        bitvec_set(graph->altwords, id);
    graph->start_state = 0;
    graph->final_state = 1;
    // Probability 1 (log 0) on every arc, as the compiler gives alternatives
    // without weights.
    for (const Arc& arc : arcs)
        fsg_model_trans_add(graph, arc.from, arc.to, 0, arc.word);
    return graph;
}

}  // namespace SpeechWordGraph
