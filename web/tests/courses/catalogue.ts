// A small catalogue for the course screens' tests, in the shape `get_playlist` answers.
import type { CourseItem, Playlist, PlaylistItem } from '@/api'

export const COURSES: CourseItem[] = [
  { course_id: 'c1', course_name: 'Go 语言入门', description: '第一行\n第二行\n第三行\n第四行\n第五行', image_url: '', status: 'active' },
  { course_id: 'c2', course_name: 'Rust', description: 'Ownership.', image_url: 'https://media.example/rust.png', status: 'archived' },
  { course_id: '3', course_name: 'Numbers', description: '', image_url: '', status: 'pending' },
]

const section = (course_id: string, section_id: string, section_name: string, section_type: string): PlaylistItem => ({
  course_id,
  section_id,
  course_name: COURSES.find((c) => c.course_id === course_id)?.course_name ?? '',
  section_name,
  section_type,
})

export const PLAYLIST: PlaylistItem[] = [
  section('c1', 's1', '安装', 'video'),
  section('c2', 's2', '借用', 'video'),
  section('c1', 's3', '讲义', 'pdf'),
  section('c1', 's4', '示例', 'zip'),
  section('c1', 's5', '练习', 'markdown'),
  section('c1', 's6', '测验', 'quiz'),
]

export const CATALOGUE: Playlist = { playlist: PLAYLIST, courses: COURSES }
export const CATALOGUE_TEXT = JSON.stringify(CATALOGUE)
