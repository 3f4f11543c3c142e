#pragma once
// Numbers in status texts and labels: fixed point with digit grouping and the
// decimal and thousands separators of the player's locale.
#include <QLocale>
#include <QString>

QString FmtFixed(double Value, int Decimals, const QLocale& Locale);

// Two and three decimals in the system locale: 7902.1328 -> "7,902.13" and
// 0.5 -> "0.500" under English separators.
QString Fmt2(double Value);
QString Fmt3(double Value);
