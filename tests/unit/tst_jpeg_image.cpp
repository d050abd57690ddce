// The logo decoder: the project's JPEG decodes at its size; damaged data
// yields a null image instead of a crash or an exception through libjpeg.
#include <gtest/gtest.h>

#include <QFile>

#include "UnitMain/jpeg_image.h"

using namespace tivaro;

namespace {

QByteArray logoBytes() {
    QFile file(QStringLiteral(TIVARO_SOURCE_DIR "/resources/logo.jpg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DecodeJpeg, TheLogoDecodesAt258x170) {
    const QByteArray bytes = logoBytes();
    ASSERT_FALSE(bytes.isEmpty());
    const QImage image = DecodeJpeg(bytes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(258, 170));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));  // the white margin, within JPEG noise
}

TEST(DecodeJpeg, DamagedDataYieldsANullImage) {
    const QByteArray cases[] = {QByteArray(), QByteArray("not a jpeg at all"), logoBytes().left(20),
                                QByteArray("\xFF\xD8\xFF\xD9", 4)};
    for (const QByteArray& data : cases) EXPECT_TRUE(DecodeJpeg(data).isNull()) << data.size() << " bytes";
}

// Damage libjpeg mends with a warning decodes instead of failing.
TEST(DecodeJpeg, MendableDamageStillDecodes) {
    const QByteArray logo = logoBytes();
    const QImage whole = DecodeJpeg(logo);
    ASSERT_FALSE(whole.isNull());

    // A file cut short is finished with grey rows below what arrived.
    const QImage cut = DecodeJpeg(logo.left(logo.size() / 2));
    ASSERT_EQ(cut.size(), QSize(258, 170));
    EXPECT_EQ(cut.pixelColor(2, 2), whole.pixelColor(2, 2));
    EXPECT_EQ(cut.pixelColor(250, 168), QColor(128, 128, 128));

    // A broken marker after the start of image is skipped up to the next marker.
    QByteArray badMarker = logo;
    badMarker[3] = '\x00';
    EXPECT_EQ(DecodeJpeg(badMarker), whole);
}

}  // namespace
