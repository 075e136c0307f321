// The message catalogue of the four languages as the program ships it: the translation sources and the compiled
// catalogues that the program loads, against every message id that the screens ask for.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace {

// English is read first as the reference. Each language here, English included, is then checked
// against it.
const QStringList languages{u"en"_s, u"fr"_s, u"es"_s, u"ar"_s};

struct Message
{
    QString source;
    QString translation;
    QString translationType; // "unfinished", "obsolete", "vanished", or empty when finished
};

// The messages of one translation source, by id; *error names what could not be read.
QHash<QString, Message> readCatalogue(const QString &language, QString *error)
{
    // The language code picks the file. The TS root's language attribute must match it; a mismatch
    // sets *error, but reading goes on.
    QFile file(QStringLiteral(VELACAST_SOURCE_DIR "/src/app/i18n/velacast_") + language + u".ts"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QHash<QString, Message> messages;
    QXmlStreamReader xml(&file);
    // id and message carry across the elements of one message block. They are reset at each
    // message start and stored at its end.
    QString id;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"TS") {
            if (xml.attributes().value(QStringLiteral("language")) != language)
                *error = u"language attribute is "_s + xml.attributes().value(QStringLiteral("language")).toString();
        } else if (xml.isStartElement() && xml.name() == u"message") {
            id = xml.attributes().value(QStringLiteral("id")).toString();
            message = {};
        } else if (xml.isStartElement() && xml.name() == u"source") {
            message.source = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == u"translation") {
            // The type attribute is read before readElementText, because that call moves the
            // reader past the element.
            message.translationType = xml.attributes().value(QStringLiteral("type")).toString();
            message.translation = xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == u"message") {
            // A duplicate id is reported, but the later message still replaces the earlier one.
            // Only the last error assigned survives in *error.
            if (messages.contains(id))
                *error = u"id given twice: "_s + id;
            messages.insert(id, message);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

QSet<QString> placeholders(const QString &text)
{
    // Matches brace names that start with a letter. For example, "Sent {count} of {total}" gives
    // {count} and {total} with braces, while "{1}" is not counted.
    static const QRegularExpression placeholder(u"\\{[A-Za-z][A-Za-z0-9]*\\}"_s);
    QSet<QString> names;
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(0));
    return names;
}

// Every message id that the program's sources ask for with qsTrId/qtTrId.
QSet<QString> idsUsedBySources()
{
    // Captures the first string-literal argument, with or without a u prefix.
    // qsTrId(u"home.title") yields home.title, but a call whose argument is a variable is not
    // seen.
    static const QRegularExpression call(u"\\b(?:qsTrId|qtTrId)\\(\\s*(?:u)?\"([^\"]+)\""_s);
    QSet<QString> ids;
    QDirIterator files(QStringLiteral(VELACAST_SOURCE_DIR "/src/app"), {u"*.qml"_s, u"*.cpp"_s, u"*.h"_s},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = call.globalMatch(text); it.hasNext();)
            ids.insert(it.next().captured(1));
    }
    return ids;
}

} // namespace

class CatalogueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // English is read once and shared by every test. An error here, or an empty catalogue, fails
    // initTestCase, and QtTest then runs none of the other tests.
    void initTestCase()
    {
        QString error;
        m_english = readCatalogue(u"en"_s, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!m_english.isEmpty());
    }

    void everyLanguageHasEveryMessageFinished_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString &language : languages)
            QTest::newRow(qPrintable(language)) << language;
    }

    void everyLanguageHasEveryMessageFinished()
    {
        QFETCH(QString, language);
        QString error;
        const auto messages = readCatalogue(language, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The id sets are compared both ways, so missing ids and extra ids are reported
        // separately, each joined into its own failure message.
        const QSet<QString> expected(m_english.keyBegin(), m_english.keyEnd());
        const QSet<QString> present(messages.keyBegin(), messages.keyEnd());
        QVERIFY2(expected - present == QSet<QString>{},
                 qPrintable(u"missing: "_s + QStringList((expected - present).values()).join(u", ")));
        QVERIFY2(present - expected == QSet<QString>{},
                 qPrintable(u"not in English: "_s + QStringList((present - expected).values()).join(u", ")));

        for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
            const QString where = language + u" "_s + it.key();
            // A message counts as finished only when its translation has no type attribute and is
            // not blank.
            QVERIFY2(it->translationType.isEmpty(), qPrintable(where + u" is "_s + it->translationType));
            QVERIFY2(!it->translation.trimmed().isEmpty(), qPrintable(where + u" is empty"_s));
            // The source text must equal English's, so a translation made for older English text
            // fails here.
            QCOMPARE(it->source, m_english.value(it.key()).source);
            // Sets ignore order and repeats, so a translation may move placeholders but must use
            // exactly English's names.
            QVERIFY2(placeholders(it->translation) == placeholders(m_english.value(it.key()).translation),
                     qPrintable(where + u" has other placeholders: "_s + it->translation));
        }
        // English translations are the reference for the placeholder check above, so they must be
        // the source text verbatim.
        if (language == u"en") {
            for (auto it = messages.cbegin(); it != messages.cend(); ++it)
                QCOMPARE(it->translation, it->source);
        }
    }

    // What the program loads at run time: each compiled catalogue answers every id with the translation's text.
    void compiledCataloguesAnswerEveryId_data() { everyLanguageHasEveryMessageFinished_data(); }

    // The expected texts come from the translation source, so this passes only when each compiled
    // catalogue matches the current source.
    void compiledCataloguesAnswerEveryId()
    {
        QFETCH(QString, language);
        QString error;
        const auto messages = readCatalogue(language, &error);
        QTranslator translator;
        QVERIFY(translator.load(u"velacast_"_s + language,
                                QStringLiteral(VELACAST_BINARY_DIR "/share/velacast/translations")));
        for (auto it = messages.cbegin(); it != messages.cend(); ++it)
            QCOMPARE(translator.translate(nullptr, it.key().toUtf8().constData()), it->translation);
    }

    void everyIdTheScreensAskForIsInTheCatalogue()
    {
        // An empty set would make the check below pass with nothing checked, so finding no calls
        // at all fails instead.
        const QSet<QString> used = idsUsedBySources();
        QVERIFY(!used.isEmpty());
        QStringList unknown;
        // Only presence in English is checked here; the per-language test carries that set to
        // every other language.
        for (const QString &id : used) {
            if (!m_english.contains(id))
                unknown.append(id);
        }
        QVERIFY2(unknown.isEmpty(), qPrintable(u"not in the catalogue: "_s + unknown.join(u", ")));
    }

private:
    QHash<QString, Message> m_english;
};

// Runs with a core application, so no display is needed.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
