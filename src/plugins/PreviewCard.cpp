/*
 * Lays out a card with a cover on the left and title, creators and description on the right, and
 * writes it as PNG or PDF. generate() fills the card from a metadata file and picks the writer by
 * the output's extension; both writers draw through paint(), so the two formats share one layout.
 * Output goes through QSaveFile, which replaces the target only on commit, so a failed run leaves
 * an existing file as it was.
 */
#include "PreviewCard.h"

#include "ErrorOut.h"
#include "ItemCover.h"
#include "ItemMetadataFile.h"
#include "LibraryStoreAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextOption>

namespace {

// These lengths are in card units, which are pixels in the PNG and points in the PDF.
constexpr qreal Margin = 24;
constexpr qreal CoverWidth = 200;
constexpr qreal Gap = 24;


Error writeError(const QString& reason)
{
    return Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                       QStringLiteral("The preview could not be written."), reason);
}

QFont face(const QString& family, int pointSize, bool bold = false)
{
    QFont font(family);
    // Pixel sizes: a PNG and a PDF (drawn at 72 dots per inch) look alike.
    font.setPixelSize(pointSize);
    font.setBold(bold);
    // The hint steers Qt to a similar kind of face when the named family is not installed.
    font.setStyleHint(family == PreviewCard::SerifFamily ? QFont::Serif : QFont::SansSerif);
    return font;
}

// One text of the card, where it goes and how it looks.
struct TextBlock {
    QRectF box;
    QFont font;
    QString text;
    QColor color;
    QPointF shadowOffset;
    QColor shadowColor;
};

// Measuring and drawing share these flags: with different wrapping, the measured heights would no
// longer fit the drawn text.
constexpr int TextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

}  // namespace

void PreviewCard::paint(QPainter& painter) const
{
    const QRectF bounds(QPointF(0, 0), QSizeF(CardSize));
    // The clip, font and pen change below; the matching restore() gives the caller its painter
    // back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QLinearGradient background(bounds.topLeft(), bounds.bottomLeft());
    background.setColorAt(0, QColor(0x3a, 0x3a, 0x40));
    background.setColorAt(1, QColor(0x16, 0x16, 0x1a));
    painter.fillRect(bounds, background);

    const QRectF coverArea(Margin, Margin, CoverWidth, bounds.height() - 2 * Margin);
    if (!cover.isNull()) {
        // The cover is scaled up as well as down until it meets one side of the area. A 50 × 50
        // cover becomes 200 × 200 if the area is that high. It sits at the top, and a narrower one
        // is centred across the width.
        const QSizeF size = QSizeF(cover.size()).scaled(coverArea.size(), Qt::KeepAspectRatio);
        const QRectF target(coverArea.left() + (coverArea.width() - size.width()) / 2, coverArea.top(), size.width(),
                            size.height());
        painter.drawImage(target, cover);
    }

    // The title and the creators take the height they need (within
    // limits); the description reaches down to the bottom margin, and what
    // does not fit is cut.
    const qreal left = coverArea.right() + Gap;
    // The text column starts at 24 + 200 + 24 = 248 and ends 24 before the right edge, so it is
    // 272 narrower than the card.
    const qreal width = bounds.width() - left - Margin;
    const QColor softShadow(0, 0, 0, 160);
    QList<TextBlock> blocks;
    qreal y = Margin;
    // `y` is captured by reference, so each call places its box at the current height; move `y` on
    // before fitting the next text.
    auto fitted = [&](const QFont& font, const QString& text, qreal limit) {
        const QRectF needed = QFontMetricsF(font).boundingRect(QRectF(left, y, width, bounds.height()), TextFlags, text);
        return QRectF(left, y, width, std::min(needed.height(), limit));
    };
    const QFont titleFont = face(SansFamily, 24, true);
    blocks.append({fitted(titleFont, title, bounds.height() / 3), titleFont, title, Qt::white, QPointF(1, 2), softShadow});
    y = blocks.last().box.bottom() + 6;
    // Empty lines are dropped: "Ann\n\nBob" becomes "Ann, Bob".
    const QString creatorLine = creators.split(u'\n', Qt::SkipEmptyParts).join(QStringLiteral(", "));
    // Without creators `y` stays put, and the description moves up to 6 below the title.
    if (!creatorLine.isEmpty()) {
        const QFont creatorsFont = face(SansFamily, 16);
        blocks.append({fitted(creatorsFont, creatorLine, bounds.height() / 4), creatorsFont, creatorLine,
                       QColor::fromRgbF(0.8f, 0.8f, 0.8f), QPointF(1, 2), softShadow});
        y = blocks.last().box.bottom() + 14;
    }
    // The clamp keeps the height from going negative when the texts above already reach the bottom
    // margin.
    blocks.append({QRectF(left, y, width, std::max<qreal>(0, bounds.bottom() - Margin - y)), face(SerifFamily, 14),
                   description, Qt::white, QPointF(0, 1), Qt::black});

    // The shadows are a picture under the texts, so that a PDF holds each
    // text once.
    QImage shadows(CardSize * 2, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before the shadows are drawn.
    shadows.fill(Qt::transparent);
    {
        QPainter shadowPainter(&shadows);
        shadowPainter.setRenderHint(QPainter::TextAntialiasing);
        // The picture has twice the card's pixels each way. This scale lets the shadows use card
        // coordinates, and drawing the picture into `bounds` brings it back to card size with
        // finer edges.
        shadowPainter.scale(2, 2);
        for (const TextBlock& block : blocks) {
            const QRectF box = block.box.translated(block.shadowOffset);
            shadowPainter.setClipRect(box);
            shadowPainter.setFont(block.font);
            shadowPainter.setPen(block.shadowColor);
            shadowPainter.drawText(box, TextFlags, block.text);
        }
    }
    painter.drawImage(bounds, shadows);
    for (const TextBlock& block : blocks) {
        // Each call replaces the clip of the block before. It is what cuts a text that is taller
        // than its box.
        painter.setClipRect(block.box);
        painter.setFont(block.font);
        painter.setPen(block.color);
        painter.drawText(block.box, TextFlags, block.text);
    }
    painter.restore();
}

QImage PreviewCard::toImage() const
{
    QImage image(CardSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    paint(painter);
    painter.end();
    return image;
}

bool PreviewCard::writePng(const QString& path, Error* error) const
{
    QSaveFile file(path);
    // The steps run in this order and stop at the first failure; without the commit, QSaveFile
    // discards what was written.
    if (!file.open(QIODevice::WriteOnly) || !toImage().save(&file, "png") || !file.commit()) {
        setErrorOut(error, writeError(file.errorString()));
        return false;
    }
    return true;
}

bool PreviewCard::writePdf(const QString& path, Error* error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setErrorOut(error, writeError(file.errorString()));
        return false;
    }
    {
        // This scope destroys the writer before the commit below, so that the PDF is complete in
        // the file by then.
        QPdfWriter writer(&file);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Quindle Library 2"));
        // At 72 dots per inch one unit is one point, so the page has the card's measurements and a
        // 14 pixel font comes out at 14 points.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(CardSize), QPageSize::Point), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        QPainter painter;
        if (!painter.begin(&writer)) {
            // Cancelling ensures that nothing the writer may have put into the file replaces the
            // target.
            file.cancelWriting();
            setErrorOut(error, writeError(QStringLiteral("The PDF could not be started.")));
            return false;
        }
        paint(painter);
        painter.end();
    }
    if (!file.commit()) {
        setErrorOut(error, writeError(file.errorString()));
        return false;
    }
    return true;
}

bool PreviewCard::generate(const QString& inputPath, const QString& outputPath, Error* error)
{
    const std::optional<ItemMetadataFile> file = ItemMetadataFile::read(inputPath, error);
    if (!file)
        return false;
    PreviewCard card;
    card.title = file->title;
    card.creators = file->creators;
    card.description = file->description;
    // A library that cannot be read leaves the card without its cover,
    // not without its texts.
    LibraryStoreAccess store;
    // The store opens lazily, so a file that carries its own cover never touches the library.
    const QByteArray data = ItemCover::imageDataForFile(*file, store);
    // Twice the size of the cover's area, 400 pixels for a width of 200, keeps detail when a PDF
    // is enlarged.
    const QSize coverSize(int(CoverWidth) * 2, CardSize.height() * 2);
    // Missing and undecodable covers both arrive here as nullopt and get the placeholder for the
    // file's type.
    if (std::optional<QImage> picture = ItemCover::decode(data, coverSize))
        card.cover = *picture;
    else
        card.cover = ItemCover::placeholderForPath(inputPath);
    // "card.PDF" is written as a PDF; any other name, "card.jpg" included, receives PNG data.
    if (outputPath.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return card.writePdf(outputPath, error);
    return card.writePng(outputPath, error);
}
