#pragma once

// Where users find the program and reach its makers: the Info window and the status bar give
// the same. The mail address fits the status bar's narrow third panel.
inline constexpr char WebAddress[] = ORVANE_HOMEPAGE; // the project's, as the package names it
inline constexpr char MailAddress[] = "info@orvane.test";
