// The word graph the recognizer builds for its commands against the one
// PocketSphinx makes of the same commands written as JSGF alternatives:
// once each decoder has taken its graph (adding silences, fillers and,
// for the JSGF one, the other pronunciations), both accept the same word
// sequences with the same probabilities and the same loops on the way.

#include "SpeechWordGraph.h"
#include "PocketSphinxRecognizer.h"
#include "SpeechGrammar.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <pocketsphinx.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

struct WordGraphDecoder {
    explicit WordGraphDecoder(bool addsOtherPronunciations)
    {
        const PocketSphinxRecognizer::Model model = PocketSphinxRecognizer::defaultModel();
        const QByteArray hmm = model.acousticModelFolder.toUtf8();
        const QByteArray dict = model.dictionaryPath.toUtf8();
        config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(), "-logfn",
                             "/dev/null", "-fsgusealtpron", addsOtherPronunciations ? "yes" : "no", nullptr);
        decoder = config ? ps_init(config) : nullptr;
    }
    ~WordGraphDecoder()
    {
        if (decoder)
            ps_free(decoder);
        if (config)
            cmd_ln_free_r(config);
    }
    // Gives the decoder `graph` (which it then holds) and answers the graph
    // as the decoder searches it, in the text form PocketSphinx writes.
    QString take(fsg_model_t* graph)
    {
        if (!graph)
            return {};
        QString text;
        if (ps_set_fsg(decoder, "commands", graph) == 0) {
            char* buffer = nullptr;
            size_t length = 0;
            if (FILE* out = open_memstream(&buffer, &length)) {
                fsg_model_write(graph, out);
                std::fclose(out);
                text = QString::fromUtf8(buffer, qsizetype(length));
            }
            std::free(buffer);
        }
        fsg_model_free(graph);
        return text;
    }
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
};

// Every path from the start state to the final one, each written as the
// loops of the states it passes and the arcs it takes ("word/probability"),
// sorted; states are named by nothing but their place on the path, so two
// graphs that number their states differently compare equal.
QStringList wordGraphPaths(const QString& text)
{
    struct Arc {
        int to;
        QString label;
    };
    QMap<int, QList<Arc>> arcs;
    QMap<int, QStringList> loops;
    int start = -1;
    int final = -1;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() == 2 && fields.at(0) == QLatin1String("START_STATE"))
            start = fields.at(1).toInt();
        else if (fields.size() == 2 && fields.at(0) == QLatin1String("FINAL_STATE"))
            final = fields.at(1).toInt();
        else if (fields.size() >= 4 && fields.at(0) == QLatin1String("TRANSITION")) {
            const int from = fields.at(1).toInt();
            const int to = fields.at(2).toInt();
            // An arc without a word is an empty transition.
            const QString label =
                (fields.size() > 4 ? fields.at(4) : QStringLiteral("<empty>")) + QLatin1Char('/') + fields.at(3);
            if (from == to)
                loops[from].append(label);
            else
                arcs[from].append({to, label});
        }
    }
    QStringList paths;
    // The graphs of commands hold no cycles but the loops, so a walk ends.
    const std::function<void(int, const QString&)> walk = [&](int state, const QString& so) {
        QStringList here = loops.value(state);
        here.sort();
        const QString path = so + QLatin1Char('[') + here.join(QLatin1Char(',')) + QLatin1Char(']');
        if (state == final)
            paths.append(path);
        for (const Arc& arc : arcs.value(state))
            walk(arc.to, path + QLatin1Char(' ') + arc.label + QLatin1Char(' '));
    };
    if (start >= 0)
        walk(start, QString());
    paths.sort();
    return paths;
}

}  // namespace

TEST(SpeechWordGraph, AcceptsWhatTheGrammarOfTheSameCommandsAccepts)
{
    WordGraphDecoder direct(false);
    WordGraphDecoder compiled(true);
    ASSERT_NE(direct.decoder, nullptr);
    ASSERT_NE(compiled.decoder, nullptr);
    const QSet<QString> dictionary =
        SpeechGrammar::readDictionaryWords(PocketSphinxRecognizer::defaultModel().dictionaryPath);

    QStringList hundreds;
    for (const char* thing : {"table", "window", "bottle", "candle", "mirror", "rocket", "kettle", "parrot"}) {
        for (const char* colour : {"red", "blue", "green", "golden", "black", "white"})
            hundreds.append(QLatin1String(colour) + QLatin1Char(' ') + QLatin1String(thing));
    }
    hundreds << QStringLiteral("river stone");
    struct Case {
        const char* name;
        QStringList commands;
    };
    for (const Case& c : {
             Case{"one command of one word", {"river"}},
             Case{"commands sharing their first word", {"blue bottle", "blue table", "the city clock"}},
             Case{"a command that starts another", {"river", "river stone"}},
             Case{"a word said twice", {"new new york"}},
             Case{"words with other pronunciations", {"read the record", "live"}},
             Case{"duplicates and case", {"River Stone", "river stone", "Winter Garden"}},
             Case{"hundreds", hundreds},
         }) {
        SCOPED_TRACE(c.name);
        const SpeechGrammar grammar(c.commands, dictionary);
        ASSERT_FALSE(grammar.phrases().isEmpty());
        const float languageWeight = cmd_ln_float32_r(direct.config, "-lw");
        const QStringList built = wordGraphPaths(direct.take(
            SpeechWordGraph::commandWordGraph(direct.decoder, "commands", languageWeight, grammar.phrases())));

        jsgf_t* jsgf = jsgf_parse_string(grammar.jsgf().toUtf8().constData(), nullptr);
        ASSERT_NE(jsgf, nullptr);
        jsgf_rule_t* rule = jsgf_get_public_rule(jsgf);
        ASSERT_NE(rule, nullptr);
        const QStringList expected =
            wordGraphPaths(compiled.take(jsgf_build_fsg(jsgf, rule, ps_get_logmath(compiled.decoder), languageWeight)));
        jsgf_grammar_free(jsgf);

        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(built, expected);
    }
    // Nothing to hear, no graph.
    EXPECT_EQ(SpeechWordGraph::commandWordGraph(direct.decoder, "commands", 1.0f, {}), nullptr);
}
