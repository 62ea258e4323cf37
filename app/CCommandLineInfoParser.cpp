/*
 * Keeps the first argument as the list override; calls_ makes ParseParam ignore the later ones.
 */
#include "app/CCommandLineInfoParser.h"

void CCommandLineInfoParser::ParseParam(const QString& param, bool, bool) {
  if (calls_++ == 0) downloadListOverride_ = param;
}

void ParseCommandLine(const QStringList& arguments, CCommandLineInfoParser& parser) {
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    const bool isSwitch = argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/'));
    // Only one character is removed: "--x" arrives as "-x", and "/srv/list" as "srv/list".
    parser.ParseParam(isSwitch ? argument.mid(1) : argument, isSwitch, i + 1 == arguments.size());
  }
}
