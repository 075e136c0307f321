import QtQuick
import QtQuick.Controls
import QtTest
import VelaCast.Shell
import VelaCastTest

// Languages: resolution against the system locale, the stored choice, the language sheet, right to left.
Item {
    id: root
    width: 800
    height: 600

    TestCase {
        name: "LanguageResolution"

        function test_resolve_data() {
            return [
                { tag: "French (Canada) system", chosen: "", system: "fr_CA", expected: "fr" },
                { tag: "Portuguese (Brazil) system", chosen: "", system: "pt_BR", expected: "en" },
                { tag: "no system locale", chosen: "", system: "", expected: "en" },
                { tag: "Arabic (Egypt) system", chosen: "", system: "ar_EG", expected: "ar" },
                { tag: "tag with hyphen and script", chosen: "", system: "es-Latn-MX", expected: "es" },
                { tag: "choice over the system", chosen: "fr", system: "de_DE", expected: "fr" },
                { tag: "choice outside the catalogue", chosen: "de", system: "fr_FR", expected: "en" },
                { tag: "replaced subtag", chosen: "", system: "iw_IL", expected: "en" },
            ]
        }

        function test_resolve(data) {
            compare(LocaleController.resolveLanguage(data.chosen, data.system), data.expected)
        }

        // The stored choice against a German system.
        function test_start_data() {
            return [
                { tag: "nothing stored", stored: "", language: "en", picker: "system", rtl: false },
                { tag: "French stored", stored: "fr", language: "fr", picker: "fr", rtl: false },
                { tag: "Arabic stored", stored: "ar", language: "ar", picker: "ar", rtl: true },
                { tag: "code outside the catalogue", stored: "xx", language: "en", picker: "xx", rtl: false },
                { tag: "blank stored", stored: "  ", language: "en", picker: "system", rtl: false },
            ]
        }

        function test_start(data) {
            const shown = TestSupport.startWith(data.stored, "de_DE")
            compare(shown.language, data.language)
            compare(shown.pickerValue, data.picker)
            compare(shown.rightToLeft, data.rtl)
        }
    }

    Label {
        id: probe
        text: qsTrId("chooseLanguage")
    }

    Row {
        id: mirroredRow
        LayoutMirroring.enabled: LocaleController.rightToLeft
        Rectangle { id: firstInRow; width: 10; height: 10 }
        Rectangle { width: 10; height: 10 }
    }

    TestCase {
        name: "LanguageSheet"
        when: windowShown

        function cleanup() {
            LocaleController.setLocale("")
        }

        // The sheet, open; `closedSpy` counts its closing (it is destroyed then).
        property SignalSpy closedSpy: null

        function openSheet() {
            const sheet = Sheets.showLanguagePicker(root)
            closedSpy = signalSpy.createObject(root, { target: sheet, signalName: "closed" })
            tryCompare(sheet, "opened", true)
            return sheet
        }

        function entryLabelled(sheet, label) {
            const found = findChildren(sheet.contentItem, label)
            verify(found, "no entry " + label)
            return found
        }

        function findChildren(item, text) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child instanceof RadioButton && child.text === text)
                    return child
                const inner = findChildren(child, text)
                if (inner)
                    return inner
            }
            return null
        }

        function test_choiceAppliesAtOnceAndIsStored() {
            let sheet = openSheet()
            compare(entryLabelled(sheet, "System default").checked, true)

            mouseClick(entryLabelled(sheet, "Arabic"))
            compare(LocaleController.locale, "ar")
            compare(LocaleController.language, "ar")
            compare(TestSupport.preference("locale_override"), "ar")
            // Every text follows, and the layout turns right to left.
            compare(probe.text, "اختر لغتك المفضلة")
            compare(Qt.application.layoutDirection, Qt.RightToLeft)
            verify(firstInRow.x > 0, "the row is not mirrored")
            tryCompare(closedSpy, "count", 1)

            sheet = openSheet()
            compare(entryLabelled(sheet, "العربية").checked, true)
            compare(entryLabelled(sheet, "لغة النظام").checked, false)
            mouseClick(entryLabelled(sheet, "لغة النظام"))
            compare(LocaleController.locale, "")
            compare(TestSupport.preference("locale_override"), undefined)
            // German system: English.
            compare(probe.text, "Choose your preferred language")
            compare(Qt.application.layoutDirection, Qt.LeftToRight)
            compare(firstInRow.x, 0)
            tryCompare(closedSpy, "count", 1)
        }

        function test_choiceOfEachEntry_data() {
            return [
                { tag: "English", label: "English", stored: "en", text: "Choose your preferred language" },
                { tag: "French", label: "French", stored: "fr", text: "Choisissez votre langue" },
                { tag: "Spanish", label: "Spanish", stored: "es", text: "Elige tu idioma preferido" },
            ]
        }

        function test_choiceOfEachEntry(data) {
            const sheet = openSheet()
            mouseClick(entryLabelled(sheet, data.label))
            compare(TestSupport.preference("locale_override"), data.stored)
            compare(probe.text, data.text)
            compare(Qt.application.layoutDirection, Qt.LeftToRight)
            tryCompare(closedSpy, "count", 1)
        }

        function test_escapeClosesTheSheet() {
            const sheet = openSheet()
            keyClick(Qt.Key_Escape)
            tryCompare(closedSpy, "count", 1)
            compare(LocaleController.locale, "")
        }

        function test_valuesKeepTheirDirectionInArabic() {
            LocaleController.setLocale("ar")
            const text = L10n.format(qsTrId("sessionNameFromCode"), { code: "482-QWE" })
            compare(text, "جلسة \u2068482-QWE\u2069")
            LocaleController.setLocale("en")
            compare(L10n.format(qsTrId("sessionNameFromCode"), { code: "482-QWE" }), "Session 482-QWE")
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
