#pragma once

#include "JsonCoding.h"
#include "UserDefaults.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <exception>
#include <functional>

namespace tessary {

// Models the user adopted from a provider's catalogue, newest first and at most `maximum`,
// kept in the user defaults under one key. Every operation reads the stored value afresh; a
// value that cannot be read counts as an empty list and is left as it is until the next
// adoption; stored entries that are not acceptable are never listed.
template <class Model>
class AdoptedModelList {
public:
    // `defaults` must outlive the list.
    AdoptedModelList(UserDefaults &defaults, QString key, qsizetype maximum,
                     std::function<bool(const Model &)> acceptable,
                     std::function<bool(const Model &, const Model &)> sameModel)
        : m_defaults(defaults)
        , m_key(std::move(key))
        , m_maximum(maximum)
        , m_acceptable(std::move(acceptable))
        , m_sameModel(std::move(sameModel))
    {}

    // Puts an acceptable model first (replacing the entry of the same model) and returns the
    // stored list; a model that is not acceptable changes nothing.
    QList<Model> add(const Model &model)
    {
        const QMutexLocker locker(&m_lock);
        QList<Model> models = load();
        if (!m_acceptable(model))
            return models;
        models.removeIf([&](const Model &stored) { return m_sameModel(stored, model); });
        models.prepend(model);
        if (models.size() > m_maximum)
            models.resize(m_maximum);
        save(models);
        return models;
    }

    QList<Model> models()
    {
        const QMutexLocker locker(&m_lock);
        return load();
    }

private:
    QList<Model> load() const
    {
        const std::optional<QByteArray> stored = m_defaults.dataForKey(m_key);
        if (!stored)
            return {};
        QList<Model> decoded;
        try {
            decoded = json::decode<QList<Model>>(*stored);
        } catch (const std::exception &) {
            return {};
        }
        QList<Model> models;
        for (const Model &model : std::as_const(decoded)) {
            if (!m_acceptable(model))
                continue;
            models.append(model);
            if (models.size() == m_maximum)
                break;
        }
        return models;
    }

    void save(const QList<Model> &models)
    {
        QByteArray encoded;
        try {
            encoded = json::encode(models);
        } catch (const std::exception &) {
            return;
        }
        m_defaults.setData(m_key, encoded);
    }

    UserDefaults &m_defaults;
    QString m_key;
    qsizetype m_maximum;
    std::function<bool(const Model &)> m_acceptable;
    std::function<bool(const Model &, const Model &)> m_sameModel;
    QMutex m_lock;
};

} // namespace tessary
