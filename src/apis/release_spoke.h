// The release spokes' shared conversion rules, over any spoke whose records
// have the v1alpha1 shape (flat image list, one node-image reference).
#pragma once

#include <string>
#include <type_traits>

#include "apis/conversion.h"
#include "apis/run_v1alpha3.h"
#include "apis/version.h"
#include "base/error.h"

namespace apis::run::spoke {

namespace hub = ::apis::run::v1alpha3;

template <class Image>
std::string String(const Image& image) {
  std::string out;
  if (!image.Repository.empty()) out = image.Repository + "/";
  out += image.Name;
  if (!image.Tag.empty()) out += ":" + image.Tag;
  return out;
}

template <class Image>
void AppendImage(rt::List<Image>& images, const rt::Box<hub::ContainerImageInfo>& info, std::string_view name) {
  if (!info) return;
  Image image;
  image.Repository = info->ImageRepository;
  image.Name = std::string(name);
  image.Tag = info->ImageTag;
  images.push_back(std::move(image));
}

// Spoke spec into the hub spec: the hub's other members stay.
template <class Spec>
void SpecUp(const Spec& in, hub::OrrinKubernetesReleaseSpec& out) {
  out.Version = version::WithV(in.Version);
  out.Kubernetes.Version = version::WithV(in.KubernetesVersion);
  out.Kubernetes.ImageRepository = in.Repository;
  if (in.NodeImageRef) {
    kube::meta::LocalObjectReference ref;
    ref.Name = in.NodeImageRef->Name;
    out.OSImages.clear();
    out.OSImages.push_back(std::move(ref));
  }
  for (const auto& image : in.Images) {
    rt::Box<hub::ContainerImageInfo>* slot = nullptr;
    if (image.Name == "etcd") slot = &out.Kubernetes.Etcd;
    else if (image.Name == "pause") slot = &out.Kubernetes.Pause;
    else if (image.Name == "coredns") slot = &out.Kubernetes.CoreDNS;
    else if (image.Name == "kube-vip") slot = &out.Kubernetes.KubeVIP;
    if (!slot) continue;
    hub::ContainerImageInfo info;
    info.ImageRepository = image.Repository;
    info.ImageTag = image.Tag;
    slot->emplace(std::move(info));
  }
}

// Hub spec into the spoke spec, except `version` (the caller's auto step copies it).
template <class Spec>
void SpecDownWithoutVersion(const hub::OrrinKubernetesReleaseSpec& in, Spec& out) {
  out.KubernetesVersion = in.Kubernetes.Version;
  out.Repository = in.Kubernetes.ImageRepository;
  if (!in.OSImages.empty()) {
    out.NodeImageRef.emplace();
    out.NodeImageRef->Name = in.OSImages[0].Name;
  }
  AppendImage(out.Images, in.Kubernetes.Etcd, "etcd");
  AppendImage(out.Images, in.Kubernetes.CoreDNS, "coredns");
  AppendImage(out.Images, in.Kubernetes.Pause, "pause");
  AppendImage(out.Images, in.Kubernetes.KubeVIP, "kube-vip");
}

// Into the hub; restores the OS images and bootstrap packages an earlier
// conversion kept in `src`'s annotation, and keeps `src` in `dst`'s.
template <class Spoke, class Up>
base::Error ConvertTo(Spoke& src, hub::OrrinKubernetesRelease& dst, Up up) {
  BASE_RETURN_IF_ERROR(up(src, dst));
  hub::OrrinKubernetesRelease restored;
  auto ok = conversion::kData.Unmarshal(src, restored);
  if (!ok.ok()) return ok.error();
  if (*ok) {
    dst.Spec.OSImages = restored.Spec.OSImages;
    dst.Spec.BootstrapPackages = restored.Spec.BootstrapPackages;
  }
  return conversion::kData.Marshal(src, dst);
}

// From the hub; restores the spoke's own version texts, node image and images.
template <class Spoke, class Down>
base::Error ConvertFrom(Spoke& dst, hub::OrrinKubernetesRelease& src, Down down) {
  BASE_RETURN_IF_ERROR(down(src, dst));
  // Unmarshal consumes the annotation; its text is read once more for the images' presence.
  std::string text;
  if (auto it = src.ObjectMeta.Annotations.find(std::string(conversion::kDataAnnotation));
      it != src.ObjectMeta.Annotations.end())
    text = it->second;
  Spoke restored;
  auto ok = conversion::kData.Unmarshal(src, restored);
  if (!ok.ok()) return ok.error();
  if (*ok) {
    dst.Spec.Version = restored.Spec.Version;
    dst.Spec.KubernetesVersion = restored.Spec.KubernetesVersion;
    dst.Spec.NodeImageRef = restored.Spec.NodeImageRef;
    hub::SpokeImagesPresence presence;
    json::DecodeOptions opts;
    opts.exact_names = conversion::kData.exact_names;
    BASE_RETURN_IF_ERROR(json::Unmarshal(text, &presence, opts));
    if (presence.Spec.Images) dst.Spec.Images = restored.Spec.Images;
  }
  return conversion::kData.Marshal(src, dst);
}

}  // namespace apis::run::spoke
