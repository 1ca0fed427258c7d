#pragma once

// Where word wrapping breaks a label's text, laid out by Qt's own text layout
// at any width, and whether a break falls inside a command, an option run or
// a path: the shown text may glue them with no-break spaces and word joiners.

#include <QFont>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <utility>

namespace wrapcheck {

inline constexpr QChar kWordJoiner { 0x2060 };

// The text as a reader takes it: no joiners, plain spaces.
inline QString plain(QString shown)
{
    shown.remove(kWordJoiner);
    shown.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    return shown;
}

// Every place `term` stands in `shown` (whether its spaces are no-break
// spaces and whether joiners sit between its characters), together with what
// sticks to its end, such as a Georgian case ending: [start, end) spans.
inline QList<std::pair<qsizetype, qsizetype>> spans(const QString& shown, const QString& term)
{
    QString pattern;
    for (const QChar c : term) {
        if (!pattern.isEmpty()) {
            pattern += QStringLiteral("\\x{2060}?");
        }
        pattern += c == QLatin1Char(' ') ? QStringLiteral("[ \\x{00a0}]")
                                         : QRegularExpression::escape(QString(c));
    }
    pattern += QStringLiteral("[^ \\n]*");
    QList<std::pair<qsizetype, qsizetype>> found;
    for (auto it = QRegularExpression(pattern).globalMatch(shown); it.hasNext();) {
        const auto match = it.next();
        found.append({ match.capturedStart(), match.capturedEnd() });
    }
    return found;
}

// Where each wrapped line after the first begins, for `text` in `font` at
// `width` pixels, wrapped at word boundaries as a word-wrapping label does.
inline QList<qsizetype> lineStarts(QString text, const QFont& font, qreal width)
{
    // Line feeds end lines in a label; the layout wants the separator for it.
    text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<qsizetype> starts;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.lineNumber() > 0) {
            starts.append(line.textStart());
        }
    }
    layout.endLayout();
    return starts;
}

struct Finding
{
    // "term at width": a break inside a term.
    QStringList splits;
    // Terms that the text does not hold at all (the check would prove nothing).
    QStringList missing;
};

// Lays `shown` out at every width from `narrowest` to `widest` pixels, in
// steps of `step`, and reports each break that falls inside one of `terms`.
inline Finding checkTerms(const QString& shown, const QFont& font, const QStringList& terms, int narrowest,
                          int widest, int step = 3)
{
    Finding finding;
    QList<std::pair<QString, std::pair<qsizetype, qsizetype>>> all;
    for (const QString& term : terms) {
        const auto found = spans(shown, term);
        if (found.isEmpty()) {
            finding.missing.append(term);
        }
        for (const auto& span : found) {
            all.append({ term, span });
        }
    }
    for (int width = narrowest; width <= widest; width += step) {
        for (const qsizetype start : lineStarts(shown, font, width)) {
            for (const auto& [term, span] : all) {
                if (start > span.first && start < span.second) {
                    finding.splits.append(term + QStringLiteral(" at ") + QString::number(width));
                }
            }
        }
    }
    return finding;
}

} // namespace wrapcheck
