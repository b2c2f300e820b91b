/*
 * Holds the consent text for the file conversion as two string constants, one English and one
 * German. Both have the same build: a title line with the version, then four numbered sections
 * parted by blank lines. They need to be edited together, since each repeats the same statements
 * and the same version in its own language.
 */
#pragma once
// The terms of the Office conversion service, in the two languages they exist
// in. A change of their content needs a new OfficeConversionConsent version.

namespace trovix::internal {

// Adjacent literals are joined without anything between them, so a line of the text ends only at
// "\n" and each piece that breaks off between words must end in a space. Without it, "turn on "
// and "the conversion" would run together.
inline constexpr const char* officeConversionTermsEnglish =
    "Terms for converting Office files (version 2026-10-01)\n\n"
    "1. What is transferred\n"
    "Trovix cannot read Word, Excel, PowerPoint, Pages, Numbers and Keynote files by itself. When you turn on "
    "the conversion, Trovix sends each such file of your searchable folders, and each such attachment of your "
    "indexed mail, over an encrypted connection to our conversion server Kelvane. Nothing else leaves your "
    "computer: other documents, your search terms and your index stay on this computer.\n\n"
    "2. What the server does\n"
    "Kelvane converts the file to PDF and returns the result to Trovix, which then reads the text on this "
    "computer. The file and the result are kept on the server only for as long as the conversion takes and are "
    "deleted right afterwards. They are not read by people, not shared with third parties and not used for any "
    "other purpose.\n\n"
    "3. Withdrawing your consent\n"
    "You can withdraw your consent at any time in the settings (More, \"Turn off and withdraw consent\"). From "
    "then on no file is sent. Documents converted before stay searchable on this computer.\n\n"
    "4. More information\n"
    "Our privacy policy explains how we handle personal data: https://velmar.software/privacy\n";

// Contains umlauts, so the file must be saved and compiled as UTF-8 for the bytes to come out
// right. The button label in section 3 stays in English as in the text above and is split over two
// pieces; a change to that label has to be made in both languages.
inline constexpr const char* officeConversionTermsGerman =
    "Bedingungen für die Umwandlung von Office-Dateien (Version 2026-10-01)\n\n"
    "1. Was übertragen wird\n"
    "Trovix kann Word-, Excel-, PowerPoint-, Pages-, Numbers- und Keynote-Dateien nicht selbst lesen. Wenn du "
    "die Umwandlung einschaltest, sendet Trovix jede solche Datei deiner durchsuchbaren Ordner und jeden solchen "
    "Anhang deiner indexierten E-Mails über eine verschlüsselte Verbindung an unseren Umwandlungsserver Kelvane. "
    "Sonst verlässt nichts deinen Computer: andere Dokumente, deine Suchbegriffe und dein Index bleiben auf diesem "
    "Computer.\n\n"
    "2. Was der Server tut\n"
    "Kelvane wandelt die Datei in ein PDF um und gibt das Ergebnis an Trovix zurück, das den Text dann auf diesem "
    "Computer liest. Datei und Ergebnis bleiben nur so lange auf dem Server, wie die Umwandlung dauert, und werden "
    "gleich danach gelöscht. Sie werden von niemandem gelesen, nicht an Dritte weitergegeben und zu keinem anderen "
    "Zweck verwendet.\n\n"
    "3. Widerruf deiner Zustimmung\n"
    "Du kannst deine Zustimmung jederzeit in den Einstellungen widerrufen (Mehr, \"Turn off and withdraw "
    "consent\"). Ab dann wird keine Datei mehr gesendet. Zuvor umgewandelte Dokumente bleiben auf diesem Computer "
    "durchsuchbar.\n\n"
    "4. Weitere Informationen\n"
    "Unsere Datenschutzerklärung erklärt, wie wir mit personenbezogenen Daten umgehen: "
    "https://velmar.software/privacy\n";

} // namespace trovix::internal
