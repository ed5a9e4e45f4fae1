// The core's records as the page reads them (JSON texts parsed on the page).

export interface Vendor {
  vendor_id: string
  vendor_name: string
}

export type LoginStatus = 'success' | 'select_vendor' | 'error'

export interface LoginResult {
  status: LoginStatus
  user_token: string | null
  refresh_token: string | null
  vendors: Vendor[] | null
  message: string | null
}

export interface ResourceItem {
  hash: string
  size: number
  res_type: string
  url: string
  token: string
}

export interface SurfaceM3u8Response {
  m3u8_content: string
  token: string
  segment_count: number
}

export interface PlaylistItem {
  course_id: string
  section_id: string
  course_name: string
  section_name: string
  section_type: string
}

export interface CourseItem {
  course_id: string
  course_name: string
  description: string
  image_url: string
  status: string
}

export interface Playlist {
  playlist: PlaylistItem[]
  courses: CourseItem[]
}

export interface Notice {
  title: string
  content: string
  created_at: string
  type: string
}
