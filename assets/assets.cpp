// The images are compiled in as Qt resources; this file gives the library a body.
namespace lumora::assets {
int linked = 1;
}  // namespace lumora::assets
