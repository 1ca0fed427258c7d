/*
 * Builds the guide's key sequence and derives its native text from it.
 */
#include "ui/GuideShortcut.h"

QKeySequence GuideShortcut::sequence()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Question);
}

QString GuideShortcut::text()
{
    return sequence().toString(QKeySequence::NativeText);
}
