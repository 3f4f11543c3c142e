/*
 * Formats numbers through a copy of the locale, with digit grouping switched on even where the
 * locale omits it.
 */
#include "widgets/number_text.h"

QString FmtFixed(double Value, int Decimals, const QLocale& Locale) {
  QLocale grouped = Locale;
  grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
  return grouped.toString(Value, 'f', Decimals);
}

QString Fmt2(double Value) { return FmtFixed(Value, 2, QLocale::system()); }

QString Fmt3(double Value) { return FmtFixed(Value, 3, QLocale::system()); }
