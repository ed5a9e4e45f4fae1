import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reload, visit } from '../address'
import ElementPlus, { ElMessage } from 'element-plus'
import { formatSize, zipCard } from '@/components/viewers/zipCard'
import { tableChannel } from '../channel'

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.unstubAllGlobals())

describe('zip card facts', () => {
  it.each([
    ['1572864', '1.50MB'],
    ['0', '0.00MB'],
    ['1048576', '1.00MB'],
    ['5767', '0.01MB'],
    ['10737418240', '10240.00MB'],
    ['', '0.00MB'],
  ])('size %j is %s', (size, text) => {
    expect(formatSize(size)).toBe(text)
  })

  it('names what the query leaves out', () => {
    expect(zipCard({ size: '0' })).toEqual({
      courseName: '未命名课程', sectionName: '未命名章节', fileSize: '0.00MB', fileHash: '', downloadUrl: '',
    })
  })
})

async function open(query: Record<string, string>, opener: (args: { url: string }) => unknown) {
  const calls = tableChannel({ 'plugin:opener|open_url': opener })
  // The card reads its query from the address, as after a reload.
  await visit({ path: '/zip-download', query })
  const router = await reload()
  const wrapper = mount({ template: '<router-view />' }, { global: { plugins: [router, ElementPlus] } })
  await flushPromises()
  return { wrapper, calls }
}

const QUERY = {
  url: 'https://media.example/files/a.zip?sig=1&x=2', title: '示例代码', hash: '92eb5ffe', size: '1572864',
  res_type: 'zip', token: 't', course_name: 'Rust 系统编程', section_name: '示例代码',
}

describe('ZipDownload', () => {
  it('shows the facts and hands the address to the default application', async () => {
    const { wrapper, calls } = await open(QUERY, () => null)
    expect(wrapper.find('.zip-header').text()).toBe('文件下载')
    expect(wrapper.findAll('.zip-label').map((l) => l.text())).toEqual(['课程名称：', '章节名称：', '文件大小：', '文件哈希：'])
    expect(wrapper.findAll('.zip-value').map((v) => v.text())).toEqual(['Rust 系统编程', '示例代码', '1.50MB', '92eb5ffe'])
    await wrapper.find('.download-button').trigger('click')
    await flushPromises()
    expect(calls.map((c) => [c.name, c.args])).toEqual([['plugin:opener|open_url', { url: QUERY.url }]])
  })

  it('logs a refused opening and shows nothing', async () => {
    const shown = (['error', 'warning', 'info', 'success'] as const).map((level) => vi.spyOn(ElMessage, level))
    const { wrapper } = await open(QUERY, () => {
      throw new Error('not allowed: plugin:opener|open_url')
    })
    await wrapper.find('.download-button').trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith('Failed to open download URL:', 'not allowed: plugin:opener|open_url')
    expect(wrapper.find('.zip-header').text()).toBe('文件下载')
    // Logged only: no message of the UI kit.
    for (const spy of shown) expect(spy).not.toHaveBeenCalled()
    expect(document.querySelector('.el-message')).toBeNull()
  })

  it('opens nothing without an address', async () => {
    const { wrapper, calls } = await open({ size: '0' }, () => null)
    await wrapper.find('.download-button').trigger('click')
    await flushPromises()
    expect(calls).toEqual([])
    expect(wrapper.findAll('.zip-value').map((v) => v.text())).toEqual(['未命名课程', '未命名章节', '0.00MB', ''])
  })
})
