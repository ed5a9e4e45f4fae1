// Opening a section of the course page: the section's resource is fetched, then the section's
// type decides the screen. Videos go to the player, documents and archives to their viewers.
import type { Router } from 'vue-router'
import { ElMessage } from 'element-plus'
import { errorText, get_section_res_async, get_surface_m3u8_async, type CourseItem, type PlaylistItem } from '@/api'

/** The playlist text as an address the player can load like any other playlist. */
export function playlistAddress(m3u8Content: string): string {
  return URL.createObjectURL(new Blob([m3u8Content], { type: 'application/x-mpegURL' }))
}

/**
 * The playlist text of a "surface_m3u8" video, or null once the user has been shown why not: the
 * core rejects the call with its text, and an answer that is no record has had its toast from
 * the wrapper.
 */
async function surfacePlaylist(sectionId: string) {
  try {
    return await get_surface_m3u8_async(sectionId)
  } catch (err) {
    console.error('Failed to get the playlist text:', sectionId, err)
    ElMessage.error(errorText(err))
    return null
  }
}

/**
 * Opens one section. `course` is the course the page shows (its name goes to the archive card).
 * Failures have shown their toasts by the time this resolves; it never rejects.
 */
export async function handleSectionClick(
  section: PlaylistItem,
  course: CourseItem | null,
  router: Router,
): Promise<void> {
  try {
    const resource = await get_section_res_async(section.section_id)
    console.log('[DEBUG] handleSectionClick resource:', section.section_id, resource)
    if (!resource) {
      ElMessage.error('获取资源失败，请重试')
      return
    }
    const title = section.section_name
    switch (section.section_type) {
      case 'video': {
        let url = resource.url
        let token = resource.token
        if (resource.res_type === 'surface_m3u8') {
          const surface = await surfacePlaylist(section.section_id)
          if (!surface) return
          url = playlistAddress(surface.m3u8_content)
          token = surface.token
        }
        await router.push({
          path: '/player',
          query: { url, title, hash: resource.hash, token, section_id: section.section_id, course_id: section.course_id },
        })
        return
      }
      case 'pdf':
        // The viewer decodes the address once, so an address with a query of its own arrives whole.
        await router.push({ path: '/pdf-viewer', query: { url: encodeURIComponent(resource.url), title } })
        return
      case 'zip':
        await router.push({
          path: '/zip-download',
          query: {
            url: resource.url,
            title,
            hash: resource.hash,
            size: String(resource.size),
            res_type: resource.res_type,
            token: resource.token,
            course_name: course?.course_name ?? '',
            section_name: title,
          },
        })
        return
      case 'markdown':
        await router.push({ path: '/markdown-viewer', query: { url: resource.url, title } })
        return
      default:
        ElMessage.error('不支持的内容类型')
    }
  } catch (err) {
    console.error('Failed to get section resource:', err)
  }
}
