#pragma once
// Name comparisons of the input list's sort. Each is a strict weak ordering:
// a sort never loops or crashes on names that compare equal.
#include <QString>

// Digit runs compare as numbers, letters by the locale ignoring case.
int naturalCompare(const QString& a, const QString& b);
// The order of a folder's files wherever they come in (-cli, start-up
// arguments, "Add folder...", a drop): natural, as the input list sorts by
// default, names it holds equal ("a7", "a007") then by their characters, so
// every door lists them alike.
int fileNameOrder(const QString& a, const QString& b);
// The locale's order of the whole text.
int localeCompare(const QString& a, const QString& b);
// The name comparison of a sort method: 0 natural, 2 natural with letters
// ignoring case by their characters rather than the locale, other values the
// locale's order.
int nameCompare(int method, const QString& a, const QString& b);
