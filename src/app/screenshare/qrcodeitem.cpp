/*
 * Paints a QR code of the text at medium error correction, encoding it again on every paint.
 * setText() schedules a repaint only when the text differs.
 */
#include "qrcodeitem.h"

#include <QPainter>

#include <qrcodegen.hpp>

namespace velacast::app {

QrCodeItem::QrCodeItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
}

void QrCodeItem::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    painter->fillRect(boundingRect(), Qt::white);
    if (m_text.isEmpty())
        return;
    const auto qr = qrcodegen::QrCode::encodeText(m_text.toUtf8().constData(), qrcodegen::QrCode::Ecc::MEDIUM);
    const int quiet = 4;
    const int modules = qr.getSize() + 2 * quiet;
    // Each module is a whole number of pixels, at least one. A 25-module code plus 8 quiet modules
    // is 33, so a 200-pixel item gives 6 pixels per module and a 198-pixel code, offset by 1
    // pixel.
    const int unit = std::max(1, int(std::min(width(), height())) / modules);
    const int side = unit * modules;
    const int left = (int(width()) - side) / 2;
    const int top = (int(height()) - side) / 2;
    for (int y = 0; y < qr.getSize(); ++y)
        for (int x = 0; x < qr.getSize(); ++x)
            if (qr.getModule(x, y))
                painter->fillRect(left + (x + quiet) * unit, top + (y + quiet) * unit, unit, unit, Qt::black);
}

} // namespace velacast::app
