/*
 * Fetches one picture at a time, decodes it from memory and shows it in the label as a still or a
 * movie. Navigate starts the request, the network manager's finished signal leads to OnFinished,
 * and that hands the bytes to Show and reports through Loaded. reply_ marks the fetch whose result
 * still counts. movie_ and movieData_ belong together, and Clear releases them as a pair before
 * anything new is shown.
 */
#include "app/CBannerView.h"

#include <QBuffer>
#include <QImageReader>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QPalette>
#include <QPixmap>
#include <QUrl>

namespace {

// Where the banner area shows no picture.
const QColor kBlank(0x0A, 0x10, 0x1A);

// Pictures are small; anything much larger is not a banner.
constexpr qint64 kMaxBannerBytes = 16 * 1024 * 1024;

QSize fitted(QSize picture, const QSize& area) {
  // Small pictures keep their size; larger ones shrink in proportion, so 800x200 in an area of
  // 400x300 becomes 400x100.
  if (picture.width() <= area.width() && picture.height() <= area.height()) return picture;
  picture.scale(area, Qt::KeepAspectRatio);
  return picture;
}

// The library trusts the authorities named by SSL_CERT_FILE, as OpenSSL does;
// the banner's fetch trusts the same ones, so that the server the files come
// from shows its picture as well.
QSslConfiguration bannerSslConfiguration() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  const QByteArray file = qgetenv("SSL_CERT_FILE");
  if (!file.isEmpty()) config.addCaCertificates(QString::fromLocal8Bit(file));
  return config;
}

}  // namespace

CBannerView::CBannerView(QWidget* parent) : QLabel(parent), network_(new QNetworkAccessManager(this)) {
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBlank);
  setPalette(palette);
  setAlignment(Qt::AlignCenter);
  connect(network_, &QNetworkAccessManager::finished, this, &CBannerView::OnFinished);
}

CBannerView::~CBannerView() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
  }
}

void CBannerView::SetVisibleArea(const QRect& area) {
  visible_ = area;
  // QRect's right() is left + width - 1, hence the extra 1: in a view 400 wide, an area at 10 with
  // width 300 has right() 309 and leaves a margin of 90. The margins use the view's present size,
  // so call this again after a resize.
  setContentsMargins(area.left(), area.top(), width() - area.right() - 1, height() - area.bottom() - 1);
}

void CBannerView::Navigate(const QString& address) {
  Clear();
  if (reply_) {
    reply_->abort();
    reply_ = nullptr;
  }
  const QUrl url = QUrl::fromUserInput(address);
  if (!url.isValid() || address.isEmpty()) {
    emit Loaded(false);
    return;
  }
  QNetworkRequest request(url);
  if (url.scheme() == QLatin1String("https")) request.setSslConfiguration(bannerSslConfiguration());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  reply_ = network_->get(request);
}

void CBannerView::OnFinished(QNetworkReply* reply) {
  // Comes before the check below so that a replaced reply is freed too; the deletion waits for the
  // event loop, so the reply can still be read here.
  reply->deleteLater();
  if (reply != reply_) return;
  reply_ = nullptr;
  if (reply->error() != QNetworkReply::NoError) {
    emit Loaded(false);
    return;
  }
  const QByteArray data = reply->read(kMaxBannerBytes);
  Show(data);
  // Show returns nothing, so data that could not be decoded is noticed here and reported as false.
  emit Loaded(HasPicture());
}

void CBannerView::Show(const QByteArray& data) {
  Clear();
  // Until SetVisibleArea has been called, visible_ is an invalid rectangle and the whole view
  // counts.
  const QSize area = visible_.isValid() ? visible_.size() : size();
  QByteArray format;
  bool animated = false;
  {
    QBuffer probe;
    probe.setData(data);
    probe.open(QIODevice::ReadOnly);
    QImageReader reader(&probe);
    format = reader.format();
    // A count of 0 means the format does not know it in advance: treat as animated.
    animated = reader.supportsAnimation() && reader.imageCount() != 1;
  }
  if (animated) {
    // QMovie goes on reading from its device while it plays, so the bytes need a buffer that
    // outlives this call.
    movieData_ = new QBuffer(this);
    movieData_->setData(data);
    movieData_->open(QIODevice::ReadOnly);
    movie_ = new QMovie(movieData_, format, this);
    // Decoding the first frame gives currentImage a size, which the scaling below needs.
    if (movie_->isValid() && movie_->jumpToFrame(0)) {
      movie_->setScaledSize(fitted(movie_->currentImage().size(), area));
      setMovie(movie_);
      movie_->start();
      return;
    }
    // Drops the failed movie before trying a still picture; HasPicture would otherwise take the
    // leftover movie_ for a shown one.
    Clear();
  }
  QPixmap picture;
  if (!picture.loadFromData(data)) return;
  const QSize size = fitted(picture.size(), area);
  setPixmap(size == picture.size() ? picture : picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void CBannerView::Clear() {
  // This is QLabel's own clear; it makes the label let go of the movie before the movie is
  // deleted.
  clear();
  if (movie_) {
    movie_->stop();
    delete movie_;
    movie_ = nullptr;
  }
  delete movieData_;
  movieData_ = nullptr;
}

bool CBannerView::HasPicture() const { return movie_ != nullptr || !pixmap().isNull(); }

bool CBannerView::IsAnimated() const { return movie_ != nullptr && movie_->state() == QMovie::Running; }
