#pragma once

#include <QDialog>
#include <QList>

class CapsuleLabel;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QuorPermissionsModel;
class QuorViewModel;

// The permissions assistant: five cards (install folder, user folders,
// volumes, login item, catalog signature) with a plain state and one action
// each, a four-step cheat sheet, and Re-check, Reveal App in Finder and Done.
// Object name "permissions". While shown it probes on a timer and whenever
// the application becomes active; the probes never block it.
class QuorPermissionsView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 1500;

    QuorPermissionsView(QuorPermissionsModel& model, QuorViewModel& vm, QWidget* parent = nullptr);

    // Whether the poll timer runs (only while the assistant is shown).
    bool isPolling() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct CardWidgets
    {
        CapsuleLabel* icon = nullptr;
        QLabel* title = nullptr;
        QLabel* why = nullptr;
        QLabel* state = nullptr;
        QPushButton* action = nullptr;
    };

    CardWidgets addCard(QVBoxLayout* layout, const QString& key);
    void retranslate();
    void updateStates();

    QuorPermissionsModel& m_model;
    QuorViewModel& m_vm;
    QTimer* m_poll = nullptr;
    QLabel* m_shield = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QList<CardWidgets> m_cards;
    QLabel* m_cheatTitle = nullptr;
    QLabel* m_cheatIcon = nullptr;
    QList<QLabel*> m_steps;
    QPushButton* m_recheck = nullptr;
    QPushButton* m_reveal = nullptr;
    QPushButton* m_done = nullptr;
};
