#pragma once

#include "screens/update/UpdateSheetModel.h"

#include <QDialog>

class QVBoxLayout;

namespace tessiv {

// The software-update sheet: window-modal over the main window, 480 wide,
// showing its model (status, versions, release notes, download and install
// progress, the close button and at most one more). The close button and
// Escape are the model's close; the window's own close is ignored while the
// update is being installed.
class UpdateSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 480;

    explicit UpdateSheet(UpdateSheetModel* model, QWidget* parent = nullptr);
    ~UpdateSheet() override;

    UpdateSheetModel* model() const { return m_model; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();
    QWidget* header();
    QWidget* versions();
    QWidget* releaseNotes(const QString& notes);
    QWidget* preparationStatus();
    QWidget* actions();

    UpdateSheetModel* m_model;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
};

}  // namespace tessiv
