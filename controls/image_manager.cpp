#include "controls/image_manager.h"

#include <map>
#include <thread>

#include "platform/foundation/bundle.h"

ImageManager* ImageManager::instance() {
  // A function-local static: the first caller (the preload thread) builds and
  // loads it; any other thread asking meanwhile waits instead of seeing a
  // half-made manager.
  static ImageManager* manager = new ImageManager(platform::Bundle::mainBundle().resourcePath(),
                                                  static_cast<int>(std::thread::hardware_concurrency()));
  return manager;
}

ImageManager::ImageManager(std::filesystem::path bundlePath, int threadCount)
    : bundlePath_(std::move(bundlePath)),
      images_(image_table::kCount),
      mutex_(std::make_shared<std::mutex>()),
      pool_(std::make_shared<Pool>(threadCount)) {
  loadAll();
}

platform::ImagePtr ImageManager::uiimage(ImageId index) const {
  if (index < 0 || index >= image_table::kCount) return nullptr;
  return images_[static_cast<size_t>(index)];
}

void ImageManager::loadAll() {
  pool_->start();
  // One task per file: the slots that share a file get one image.
  std::map<std::string, std::vector<ImageId>> byName;
  std::vector<std::string> order;
  for (ImageId i = 0; i < image_table::kCount; ++i) {
    std::string name(image_table::nameOf(i));
    auto [it, inserted] = byName.try_emplace(name);
    if (inserted) order.push_back(name);
    it->second.push_back(i);
  }
  for (const std::string& name : order) loadShared(byName[name], name);
  pool_->waitAll();
}

void ImageManager::loadImage(ImageId index, const std::string& name) {
  if (index < 0 || index >= image_table::kCount) return;
  loadShared({index}, name);
}

void ImageManager::loadShared(std::vector<ImageId> indices, const std::string& name) {
  pool_->enqueue([this, indices = std::move(indices), name] {
    // Only the header is read here: the pixels are decoded when first
    // drawn, from the set of the scale the interface is drawn at then
    // (the images follow a change of scale), so a face never shown costs
    // nothing and the start decodes only what the panel shows.
    const platform::ImagePtr image = platform::Image::inBundle(bundlePath_, name);
    if (!image) return;
    std::lock_guard<std::mutex> lock(*mutex_);
    for (ImageId i : indices) images_[static_cast<size_t>(i)] = image;
  });
}
