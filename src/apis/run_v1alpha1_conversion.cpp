#include "apis/run_v1alpha1_conversion.h"

#include "apis/conversion.h"
#include "apis/version.h"

namespace apis::run::v1alpha1 {
namespace {

hub::ContainerImageInfo ImageInfo(const ContainerImage& image) {
  hub::ContainerImageInfo info;
  info.ImageRepository = image.Repository;
  info.ImageTag = image.Tag;
  return info;
}

void AppendImage(rt::List<ContainerImage>& images, const rt::Box<hub::ContainerImageInfo>& info,
                 std::string_view name) {
  if (!info) return;
  ContainerImage image;
  image.Repository = info->ImageRepository;
  image.Name = std::string(name);
  image.Tag = info->ImageTag;
  images.push_back(std::move(image));
}

template <class In, class Out, class Fn>
base::Error ConvertItems(const In& in, Out& out, Fn convert) {
  out.ListMeta.SelfLink = in.ListMeta.SelfLink;
  out.ListMeta.ResourceVersion = in.ListMeta.ResourceVersion;
  out.ListMeta.Continue = in.ListMeta.Continue;
  out.ListMeta.RemainingItemCount = in.ListMeta.RemainingItemCount;
  if (!in.Items) {
    out.Items.reset();
    return {};
  }
  auto& items = out.Items.emplace();
  items.resize(in.Items->size());
  for (size_t i = 0; i < in.Items->size(); ++i)
    if (base::Error err = convert((*in.Items)[i], items[i])) return err;
  return {};
}

}  // namespace

std::string String(const ContainerImage& image) {
  std::string out;
  if (!image.Repository.empty()) out = image.Repository + "/";
  out += image.Name;
  if (!image.Tag.empty()) out += ":" + image.Tag;
  return out;
}

base::Error Convert_v1alpha1_OrrinKubernetesReleaseSpec_To_v1alpha3_OrrinKubernetesReleaseSpec(
    const OrrinKubernetesReleaseSpec& in, hub::OrrinKubernetesReleaseSpec& out) {
  out.Version = version::WithV(in.Version);
  out.Kubernetes.Version = version::WithV(in.KubernetesVersion);
  out.Kubernetes.ImageRepository = in.Repository;
  if (in.NodeImageRef) {
    metav1::LocalObjectReference ref;
    ref.Name = in.NodeImageRef->Name;
    out.OSImages.clear();
    out.OSImages.push_back(std::move(ref));
  }
  for (const ContainerImage& image : in.Images) {
    rt::Box<hub::ContainerImageInfo>* slot = nullptr;
    if (image.Name == "etcd") slot = &out.Kubernetes.Etcd;
    else if (image.Name == "pause") slot = &out.Kubernetes.Pause;
    else if (image.Name == "coredns") slot = &out.Kubernetes.CoreDNS;
    else if (image.Name == "kube-vip") slot = &out.Kubernetes.KubeVIP;
    if (slot) slot->emplace(ImageInfo(image));
  }
  return {};
}

base::Error autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(
    const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out) {
  out.Version = in.Version;
  return {};
}

base::Error Convert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(
    const hub::OrrinKubernetesReleaseSpec& in, OrrinKubernetesReleaseSpec& out) {
  out.KubernetesVersion = in.Kubernetes.Version;
  out.Repository = in.Kubernetes.ImageRepository;
  if (!in.OSImages.empty()) {
    metav1::ObjectReference ref;
    ref.Name = in.OSImages[0].Name;
    out.NodeImageRef.emplace(std::move(ref));
  }
  AppendImage(out.Images, in.Kubernetes.Etcd, "etcd");
  AppendImage(out.Images, in.Kubernetes.CoreDNS, "coredns");
  AppendImage(out.Images, in.Kubernetes.Pause, "pause");
  AppendImage(out.Images, in.Kubernetes.KubeVIP, "kube-vip");
  return autoConvert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(in, out);
}

base::Error Convert_v1alpha1_OrrinKubernetesReleaseStatus_To_v1alpha3_OrrinKubernetesReleaseStatus(
    const OrrinKubernetesReleaseStatus& in, hub::OrrinKubernetesReleaseStatus& out) {
  out.Conditions = in.Conditions;
  return {};
}

base::Error Convert_v1alpha3_OrrinKubernetesReleaseStatus_To_v1alpha1_OrrinKubernetesReleaseStatus(
    const hub::OrrinKubernetesReleaseStatus& in, OrrinKubernetesReleaseStatus& out) {
  out.Conditions = in.Conditions;
  return {};
}

base::Error Convert_v1alpha1_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease(
    const OrrinKubernetesRelease& in, hub::OrrinKubernetesRelease& out) {
  out.ObjectMeta = in.ObjectMeta;
  BASE_RETURN_IF_ERROR(
      Convert_v1alpha1_OrrinKubernetesReleaseSpec_To_v1alpha3_OrrinKubernetesReleaseSpec(in.Spec, out.Spec));
  return Convert_v1alpha1_OrrinKubernetesReleaseStatus_To_v1alpha3_OrrinKubernetesReleaseStatus(in.Status,
                                                                                              out.Status);
}

base::Error Convert_v1alpha3_OrrinKubernetesRelease_To_v1alpha1_OrrinKubernetesRelease(
    const hub::OrrinKubernetesRelease& in, OrrinKubernetesRelease& out) {
  out.ObjectMeta = in.ObjectMeta;
  BASE_RETURN_IF_ERROR(
      Convert_v1alpha3_OrrinKubernetesReleaseSpec_To_v1alpha1_OrrinKubernetesReleaseSpec(in.Spec, out.Spec));
  return Convert_v1alpha3_OrrinKubernetesReleaseStatus_To_v1alpha1_OrrinKubernetesReleaseStatus(in.Status,
                                                                                              out.Status);
}

base::Error Convert_v1alpha1_OrrinKubernetesReleaseList_To_v1alpha3_OrrinKubernetesReleaseList(
    const OrrinKubernetesReleaseList& in, hub::OrrinKubernetesReleaseList& out) {
  return ConvertItems(in, out, Convert_v1alpha1_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease);
}

base::Error Convert_v1alpha3_OrrinKubernetesReleaseList_To_v1alpha1_OrrinKubernetesReleaseList(
    const hub::OrrinKubernetesReleaseList& in, OrrinKubernetesReleaseList& out) {
  return ConvertItems(in, out, Convert_v1alpha3_OrrinKubernetesRelease_To_v1alpha1_OrrinKubernetesRelease);
}

base::Error ConvertTo(OrrinKubernetesRelease& src, hub::OrrinKubernetesRelease& dst) {
  BASE_RETURN_IF_ERROR(Convert_v1alpha1_OrrinKubernetesRelease_To_v1alpha3_OrrinKubernetesRelease(src, dst));
  hub::OrrinKubernetesRelease restored;
  auto ok = conversion::UnmarshalData(src, restored);
  if (!ok.ok()) return ok.error();
  if (*ok) {
    dst.Spec.OSImages = restored.Spec.OSImages;
    dst.Spec.BootstrapPackages = restored.Spec.BootstrapPackages;
  }
  return conversion::MarshalData(src, dst);
}

base::Error ConvertFrom(OrrinKubernetesRelease& dst, hub::OrrinKubernetesRelease& src) {
  BASE_RETURN_IF_ERROR(Convert_v1alpha3_OrrinKubernetesRelease_To_v1alpha1_OrrinKubernetesRelease(src, dst));
  OrrinKubernetesRelease restored;
  auto ok = conversion::UnmarshalData(src, restored);
  if (!ok.ok()) return ok.error();
  if (*ok) {
    dst.Spec.Version = restored.Spec.Version;
    dst.Spec.KubernetesVersion = restored.Spec.KubernetesVersion;
    dst.Spec.NodeImageRef = restored.Spec.NodeImageRef;
    // A list that decoded empty cannot be told from an absent one: both keep the hub's images.
    if (!restored.Spec.Images.empty()) dst.Spec.Images = restored.Spec.Images;
  }
  return conversion::MarshalData(src, dst);
}

base::Error ConvertTo(const OrrinKubernetesReleaseList& src, hub::OrrinKubernetesReleaseList& dst) {
  return Convert_v1alpha1_OrrinKubernetesReleaseList_To_v1alpha3_OrrinKubernetesReleaseList(src, dst);
}

base::Error ConvertFrom(OrrinKubernetesReleaseList& dst, const hub::OrrinKubernetesReleaseList& src) {
  return Convert_v1alpha3_OrrinKubernetesReleaseList_To_v1alpha1_OrrinKubernetesReleaseList(src, dst);
}

}  // namespace apis::run::v1alpha1
