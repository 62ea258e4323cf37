// The banner area of the main dialog: fetches one picture by its address and shows
// it, animated when it is an animated GIF. A failed fetch leaves the area blank.
//
// The view lies under the dialog's frame pictures; the picture is centred in the
// part that stays visible and scaled down when it is larger. GUI thread only; owned
// by its parent widget, which also ends a fetch that is still running.
#pragma once

#include <QLabel>
#include <QRect>

class QBuffer;
class QMovie;
class QNetworkAccessManager;
class QNetworkReply;

class CBannerView : public QLabel {
  Q_OBJECT

 public:
  explicit CBannerView(QWidget* parent = nullptr);
  ~CBannerView() override;

  // The part of the view that the player sees, in the view's own coordinates.
  void SetVisibleArea(const QRect& area);

  // Fetches the picture at address (http, https or file) and shows it when it
  // arrives; an address that gives no picture leaves the area blank.
  void Navigate(const QString& address);

  // True once a picture is shown; true for IsAnimated when it is a running movie.
  bool HasPicture() const;
  bool IsAnimated() const;

 signals:
  // The fetch has ended, with or without a picture.
  void Loaded(bool shown);

 private:
  void OnFinished(QNetworkReply* reply);
  void Show(const QByteArray& data);
  void Clear();

  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QMovie* movie_ = nullptr;
  QBuffer* movieData_ = nullptr;
  QRect visible_;
};
