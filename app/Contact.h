#pragma once

// Where users find the program and reach its makers: the Info window and the status bar give
// the same. The mail address fits the status bar's narrow third panel.
inline constexpr char WebAddress[] = "https://orvane.test/";
inline constexpr char MailAddress[] = "info@orvane.test";
