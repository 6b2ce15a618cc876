// Renders the operator's manual from Markdown to PDF with Qt's own text engine, so
// that building the manual needs nothing beyond the toolkit the programs use.
// Usage: kvz_render_manual MANUAL.md OUTPUT.pdf
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QUrl>
#include <iostream>
#include <vector>

namespace {

// Pictures wider than the text are scaled down to its width.
void FitImages(QTextDocument& doc, qreal width) {
    struct Fit {
        int position, length;
        QTextImageFormat format;
    };
    std::vector<Fit> fits;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QImage image =
                doc.resource(QTextDocument::ImageResource, QUrl(format.name())).value<QImage>();
            if (image.isNull()) {
                std::cerr << "kvz_render_manual: picture not found: " << format.name().toStdString()
                          << "\n";
                continue;
            }
            if (image.width() > width) {
                format.setWidth(width);
                format.setHeight(width * image.height() / image.width());
                fits.push_back({fragment.position(), fragment.length(), format});
            }
        }
    }
    for (const auto& fit : fits) {
        QTextCursor cursor(&doc);
        cursor.setPosition(fit.position);
        cursor.setPosition(fit.position + fit.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(fit.format);
    }
}

// Code blocks come from Markdown as lines that never break, so a long command
// ran off the page. They are set a size smaller and wrap, anywhere if a word
// alone is wider than the page, so every line can be read and copied whole.
void WrapCodeBlocks(QTextDocument& doc, qreal pointSize) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().nonBreakableLines()) continue;
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setNonBreakableLines(false);
        cursor.setBlockFormat(format);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat smaller;
        smaller.setFontPointSize(pointSize);
        cursor.mergeCharFormat(smaller);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No display is needed to lay out text.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: kvz_render_manual MANUAL.md OUTPUT.pdf\n";
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::cerr << "kvz_render_manual: can not read " << argv[1] << "\n";
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    // The PDF is written whole to a temporary and then renamed, so a failed
    // build never leaves half a manual where Help would open it.
    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly)) {
        std::cerr << "kvz_render_manual: can not write " << argv[2] << "\n";
        return 1;
    }
    QPdfWriter writer(&output);
    writer.setTitle(QStringLiteral("Orva Family Brisko User's Manual"));
    writer.setCreator(QStringLiteral("kvz_render_manual"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
    writer.setResolution(300);

    QTextDocument doc;
    doc.setBaseUrl(QUrl::fromLocalFile(QFileInfo(source).absolutePath() + "/"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    // No ligatures: text copied from the manual must read "file", not the one
    // glyph for "fi", or a copied command or message does not match.
    font.setStyleStrategy(QFont::PreferNoShaping);
    doc.setDefaultFont(font);
    doc.setDefaultStyleSheet(QStringLiteral("code { font-family: 'DejaVu Sans Mono'; }"));
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    QTextOption wrapping = doc.defaultTextOption();
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(wrapping);
    WrapCodeBlocks(doc, 8.5);

    // Lay out at the page's width in points, as print() does.
    const QRectF page = writer.pageLayout().paintRect(QPageLayout::Point);
    doc.setPageSize(page.size());
    FitImages(doc, page.width() - 2 * doc.documentMargin());

    doc.print(&writer);
    if (!output.commit()) {
        std::cerr << "kvz_render_manual: can not write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
